// SHA-1 of bytes in memory, through the C implementation that the firmware's
// tests use too.
#include "sha1.h"

#include "sha1_stream.h"

namespace varnolt::test {

std::string Sha1Hex(const std::span<const std::uint8_t> bytes) {
    Sha1 sha;
    Sha1Start(&sha);
    Sha1Add(&sha, bytes.data(), bytes.size());
    char hex[41];
    Sha1Finish(&sha, hex);
    return hex;
}

}  // namespace varnolt::test
