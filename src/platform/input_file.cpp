// The part of input_file.h that is the same on every system.
#include "platform/input_file.h"

#include "platform/io.h"

namespace varnolt::platform {

void CloseInput(InputFile& input) {
    CloseSystemHandle(input.handle);
}

}  // namespace varnolt::platform
