/*
 * Checks two steps in turn: how a text with or without a prefix length becomes a network, and
 * which addresses that network then holds. The parsing test compares through to_text, so it also
 * fixes the written form, where a full-length prefix is dropped. The containment test builds both
 * sides from text and asks contains, with pairs chosen on either side of a prefix's edge.
 */
#include "records/ip_network.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dartem::records {
namespace {

TEST(ParseIpNetwork, ReadsNetworksAndAddressesAndRefusesWhatIsNotOne) {
    struct Case {
        std::string text;
        std::optional<std::string> read;  // as to_text writes it; nothing: refused
    };
    const std::vector<Case> cases = {
        {"203.0.113.0/24", "203.0.113.0/24"},
        {"203.0.113.7", "203.0.113.7"},
        {"203.0.113.7/32", "203.0.113.7"},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"2001:db8::/48", "2001:db8::/48"},
        {"2001:db8::1", "2001:db8::1"},
        {"::/0", "::/0"},
        {"::ffff:203.0.113.0/120", "203.0.113.0/24"},
        {"203.0.113.7/24", std::nullopt},  // host bits set: the address or the network?
        {"2001:db8::1/48", std::nullopt},
        {"203.0.113.0/33", std::nullopt},
        {"2001:db8::/129", std::nullopt},
        {"::ffff:203.0.113.0/64", std::nullopt},
        {"203.0.113.0/024", std::nullopt},
        {"203.0.113.0/", std::nullopt},
        {"203.0.113.0/24x", std::nullopt},
        {"203.0.113.0/-1", std::nullopt},
        {"/24", std::nullopt},
        {"203.0.113/24", std::nullopt},
        {"example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto network = parse_ip_network(c.text);
        // Ends the test on a mismatch, so the expected text below is read only when there is one.
        ASSERT_EQ(network.has_value(), c.read.has_value());
        if (network) {
            EXPECT_EQ(to_text(*network), *c.read);
        }
    }
}

TEST(IpNetworkContains, HoldsExactlyTheAddressesOfItsPrefix) {
    struct Case {
        std::string network;
        std::string address;
        bool inside;
    };
    const std::vector<Case> cases = {
        {"203.0.113.0/24", "203.0.113.0", true},
        {"203.0.113.0/24", "203.0.113.255", true},
        {"203.0.113.0/24", "203.0.114.0", false},
        {"203.0.113.0/24", "::ffff:203.0.113.9", true},  // a dual-stack listener's IPv4 peer
        {"203.0.113.0/25", "203.0.113.128", false},
        {"203.0.113.128/25", "203.0.113.128", true},
        {"198.51.100.0/22", "198.51.103.255", true},
        {"198.51.100.0/22", "198.51.104.0", false},
        {"203.0.113.7", "203.0.113.7", true},
        {"203.0.113.7", "203.0.113.8", false},
        {"0.0.0.0/0", "192.0.2.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // families never mix
        {"2001:db8::/48", "2001:db8:0:ffff::1", true},
        {"2001:db8::/48", "2001:db8:1::1", false},
        {"2001:db8::/47", "2001:db8:1::1", true},
        {"::/0", "203.0.113.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network + " holds " + c.address);
        const auto network = parse_ip_network(c.network);
        const auto address = parse_ipv6(c.address) ? parse_ipv6(c.address) : parse_ipv4(c.address);
        ASSERT_TRUE(network && address);
        EXPECT_EQ(contains(*network, *address), c.inside);
    }
}

}  // namespace
}  // namespace dartem::records
