// The accept loop's accounting: connections per client address and per network.
#include "http/listener.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::http {
namespace {

sys::IpAddress ip(const std::string& text) {
    if (auto v4 = sys::parse_ipv4(text)) return *v4;
    return sys::parse_ipv6(text).value();
}

// How many of `wanted` connections from each address in turn the slots let in.
std::vector<int> taken(AddressSlots& slots, const std::vector<std::string>& addresses, int wanted) {
    // Nothing is given back here, so connections taken for earlier addresses still count against
    // the later ones.
    std::vector<int> counts;
    for (const std::string& address : addresses) {
        int count = 0;
        for (int i = 0; i < wanted; ++i)
            count += slots.take(ip(address)) ? 1 : 0;
        counts.push_back(count);
    }
    return counts;
}

TEST(AddressSlots, EachAddressAndEachNetworkHasItsLimit) {
    struct Case {
        std::string name;
        std::vector<std::string> addresses;
        std::vector<int> expected;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"one address keeps eight", {"10.0.0.1"}, {8}},
             {"a /24 keeps sixteen",
              {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1"},
              {8, 8, 0, 8}},
             {"a /64 keeps sixteen",
              {"2001:db8::1", "2001:db8::ffff:1", "2001:db8:0:0:1::1", "2001:db8:0:1::1"},
              {8, 8, 0, 8}},
             {"a mapped address counts as its IPv4 one",
              {"10.0.0.1", "::ffff:10.0.0.1", "::ffff:10.0.0.2", "10.0.0.3"},
              {8, 0, 8, 0}},
         }) {
        SCOPED_TRACE(c.name);
        AddressSlots slots;
        EXPECT_EQ(taken(slots, c.addresses, 9), c.expected);
    }
}

TEST(AddressSlots, GivingBackFreesTheAddressAndItsNetwork) {
    // Two per address and three per network: the first address takes 2, the second takes the
    // network's last one, the third gets none.
    AddressSlots slots(2, 3);
    EXPECT_EQ(taken(slots, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, 2), (std::vector<int>{2, 1, 0}));
    slots.give_back(ip("10.0.0.1"));
    EXPECT_TRUE(slots.take(ip("10.0.0.3")));
    EXPECT_FALSE(slots.take(ip("10.0.0.3"))) << "the /24 holds three again";
    slots.give_back(ip("::ffff:10.0.0.1"));
    EXPECT_TRUE(slots.take(ip("10.0.0.2")));
    EXPECT_FALSE(slots.take(ip("10.0.0.2"))) << "the address holds two";
    // Refused takes leave nothing behind: once its holders are gone the network is free.
    for (const char* holder : {"10.0.0.2", "10.0.0.2", "10.0.0.3"})
        slots.give_back(ip(holder));
    // With the network empty again, 2 and 1 fill its three slots.
    EXPECT_EQ(taken(slots, {"10.0.0.4", "10.0.0.5"}, 2), (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace dartem::http
