// What a break undoes on POSIX, kept current by the output file while
// breaks are held off (HeldBreaks): for the POSIX files alone.
#pragma once

#include <signal.h>

namespace varnolt::platform {

// Holds the break signals off while it lives, so that the handler always
// sees whether there is a temporary file and whether the output is in place.
struct HeldBreaks {
    HeldBreaks();
    ~HeldBreaks();
    HeldBreaks(const HeldBreaks&) = delete;
    HeldBreaks& operator=(const HeldBreaks&) = delete;
    HeldBreaks(HeldBreaks&&) = delete;
    HeldBreaks& operator=(HeldBreaks&&) = delete;

    sigset_t old{};
};

// The temporary file `name` in `folder`, which a break removes; the name
// must stay valid until it is disarmed.
void ArmTemporary(int folder, const char* name);
void DisarmTemporary();

// The output is in place: a break then ends the run with its status.
void MarkCommitted();

}  // namespace varnolt::platform
