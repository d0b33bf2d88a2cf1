// The platform layer: every system call of varnolt goes through here. A
// header per concern, each with a POSIX and a Windows file behind it (CMake
// builds one of them) and what both share written once.
#pragma once

#include "platform/breaks.h"
#include "platform/input_file.h"
#include "platform/io.h"
#include "platform/output_file.h"
#include "platform/streams.h"
#include "platform/system.h"
