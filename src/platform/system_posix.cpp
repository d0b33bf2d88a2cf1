// system.h on POSIX.
#include <cstring>

#include "platform/system.h"

namespace varnolt::platform {

std::string ErrorText(const ErrorCode error) {
    return std::strerror(error);
}

}  // namespace varnolt::platform
