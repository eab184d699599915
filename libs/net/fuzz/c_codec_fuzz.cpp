// The C interface's codec on any bytes: it refuses exactly what the C++ decoder refuses, for the
// same reason, and whatever it takes it encodes to the bytes the C++ encoder makes of the same
// message, never writing past the buffer it is given.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dartem/net/c_api.h"
#include "dartem/net/codec.hpp"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "C and C++ codecs disagree: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dartem::net;
    dartem_net_message message;
    const int result = dartem_net_decode(data, size, &message, nullptr);
    const DecodeResult expected = decode_datagram({data, size});
    if (const auto* rejection = std::get_if<DecodeRejection>(&expected)) {
        if (result != static_cast<int>(rejection->reason) + 1) fail("the reason of a refusal");
        return 0;
    }
    if (result != DARTEM_NET_OK) fail("a datagram only the C++ decoder takes");
    const std::vector<std::uint8_t> bytes = encode_message(std::get<Message>(expected));
    // Exactly as large as needed, so the sanitizer sees any write past the end.
    std::vector<std::uint8_t> out(bytes.size());
    std::size_t written = 0;
    if (dartem_net_encode(&message, out.data(), out.size(), &written) != DARTEM_NET_OK) {
        fail("a decoded message the C encoder refuses");
    }
    if (written != bytes.size() || out != bytes) fail("the bytes of a re-encoded message");
    if (!bytes.empty() && dartem_net_encode(&message, out.data(), bytes.size() - 1, &written) !=
                              DARTEM_NET_BUFFER_TOO_SMALL) {
        fail("a buffer one byte short");
    }
    return 0;
}
