#include "sys/socket_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dartem::sys {
namespace {

IpAddress ip(const std::string& text) {
    if (auto v4 = parse_ipv4(text)) return *v4;
    return parse_ipv6(text).value();
}

// A dual-stack socket reports its IPv4 peers as ::ffff:a.b.c.d; to the server they are a.b.c.d
// in every comparison and every text, while the socket address itself stays as the socket has it.
TEST(SocketAddress, AnIPv4MappedPeerIsIPv4ButKeepsItsNativeForm) {
    struct Case {
        std::string ip;
        std::string address_text;  // the socket address with port 44169
        std::string unmapped;      // the IP address as compared and written
    };
    const std::vector<Case> cases = {
        {"::ffff:127.0.95.1", "127.0.95.1:44169", "127.0.95.1"},
        {"::ffff:0.0.0.0", "0.0.0.0:44169", "0.0.0.0"},
        {"127.0.95.1", "127.0.95.1:44169", "127.0.95.1"},
        {"::1", "[::1]:44169", "::1"},
        {"::127.0.95.1", "[::7f00:5f01]:44169", "::7f00:5f01"},  // IPv4-compatible: no
        {"::ffff:0:127.0.95.1", "[::ffff:0:7f00:5f01]:44169", "::ffff:0:7f00:5f01"},  // translated
        {"64:ff9b::127.0.95.1", "[64:ff9b::7f00:5f01]:44169", "64:ff9b::7f00:5f01"},  // NAT64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip);
        const SocketAddress address = SocketAddress::from_ip(ip(c.ip), 44169);
        EXPECT_EQ(to_text(address), c.address_text);
        EXPECT_EQ(to_text(address.ip()), c.unmapped);
        EXPECT_EQ(address.ip(), unmapped(ip(c.ip)));
        EXPECT_EQ(address.ip(), ip(c.unmapped));
        EXPECT_EQ(address.family(), ip(c.ip).family);  // what the socket sends to
    }
    // Two socket addresses of different families are different peers of different sockets.
    EXPECT_FALSE(SocketAddress::from_ip(ip("::ffff:127.0.95.1"), 1) ==
                 SocketAddress::from_ip(ip("127.0.95.1"), 1));
    EXPECT_TRUE(SocketAddress::from_ip(ip("::ffff:127.0.95.1"), 1) ==
                SocketAddress::from_ip(ip("::ffff:127.0.95.1"), 1));
}

}  // namespace
}  // namespace dartem::sys
