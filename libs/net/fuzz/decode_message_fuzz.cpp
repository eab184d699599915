// Whatever decodes must survive a round trip: its encoding decodes to the same message, and
// encoding that again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "dartem/net/codec.hpp"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dartem::net;
    const auto decoded = decode_message({data, size});
    if (!decoded) return 0;
    const auto bytes = encode_message(*decoded);
    const auto again = decode_message(bytes);
    if (!again) fail("the re-encoded datagram does not decode");
    if (*again != *decoded) fail("the re-encoded datagram decodes to another message");
    if (encode_message(*again) != bytes) fail("encoding is not a fixed point");
    return 0;
}
