// Encodes a Join, checks its bytes against the worked example of docs/protocol.md, decodes it
// and compares: the installed headers and library work outside the source tree.
#include <cstdio>
#include <variant>
#include <vector>

#include "dartem/net/codec.hpp"

int main() {
    namespace net = dartem::net;
    const net::Message join = net::Join{"Kasia"};
    const std::vector<std::uint8_t> wanted = {0x44, 0x58, 0x33, 0x30, 0x02, 0x01,
                                              0x05, 0x4b, 0x61, 0x73, 0x69, 0x61};
    const auto bytes = net::encode_message(join);
    if (bytes != wanted) {
        std::puts("consumer: the encoded Join differs from the documented bytes");
        return 1;
    }
    const auto decoded = net::decode_message(bytes);
    if (!decoded || *decoded != join) {
        std::puts("consumer: the Join did not decode to itself");
        return 1;
    }
    std::printf("consumer: Join \"%s\" encoded to %zu bytes and decoded back\n",
                std::get<net::Join>(*decoded).name.c_str(), bytes.size());
    return 0;
}
