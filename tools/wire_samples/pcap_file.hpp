// A classic libpcap file of UDP datagrams over IPv4, framed as Ethernet the way a capture on the
// loopback interface records them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace dartem::tools {

struct UdpEndpoint {
    std::array<std::uint8_t, 4> address{127, 0, 0, 1};
    std::uint16_t port = 0;
};

struct UdpFrame {
    UdpEndpoint source;
    UdpEndpoint destination;
    std::vector<std::uint8_t> payload;
};

// The whole file: the global header, then one record per frame, a millisecond apart.
std::vector<std::uint8_t> pcap_file(const std::vector<UdpFrame>& frames);

}  // namespace dartem::tools
