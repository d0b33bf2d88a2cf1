// What a folder's file system takes, for the POSIX files of the output: the
// units of its names' length, a hidden temporary file of new letters, and
// whether a name is taken, tried before the image is converted.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/system.h"
#include "platform/temporary_name.h"

namespace varnolt::platform {

// What the file system of `folder` counts in a name's length.
NameUnit UnitsOf(int folder);

// Creates a new hidden temporary file for `target` in `folder`, trying new
// letters while the name exists; the descriptor, or -1 and errno.
int CreateHidden(int folder, const std::string& target, mode_t mode, std::string& temp);

// Whether `folder` takes a new file of a plain name (probed, removed at once).
bool TakesAPlainName(int folder);

// Whether the file system takes a new file of the free name `name` in
// `folder` (made and removed at once, breaks held off). 0 or the error.
ErrorCode TryName(int folder, const std::string& name);

}  // namespace varnolt::platform
