/*
 * Holds the address parsers and to_text to two references: inet_pton for which IPv6 texts are
 * valid and which bytes they give, and fixed tables for the written form. The first two tests pass
 * listed and generated texts through one helper that reads them both ways and compares the
 * results. The later two take a text through parsing and back to text, once keeping a mapped
 * address as IPv6 and once, through parse_ip, turning it into IPv4.
 */
#include "records/ip_address.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dartem::records {
namespace {

// The C library's reading of an IPv6 text, which the records layer's own must match exactly.
std::optional<IpAddress> inet_pton_v6(const std::string& text) {
    in6_addr address{};
    // inet_pton reads up to the first NUL, so the four-byte text "::1\0" would pass here as "::1".
    // Refusing an embedded NUL makes the comparison cover the whole string. A return of 1 alone
    // means that an address was written.
    if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return std::nullopt;
    }
    IpAddress ip{IpFamily::V6, {}};
    // in6_addr holds its 16 bytes in network order, so they are copied without swapping.
    std::memcpy(ip.bytes.data(), &address, 16);
    return ip;
}

void expect_same_reading(const std::string& text) {
    const auto ours = parse_ipv6(text);
    const auto theirs = inet_pton_v6(text);
    // A failed ASSERT returns from this helper, not from the test that called it. It also guards
    // the dereferences below: once both sides agree on has_value, checking ours covers theirs.
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << "'" << text << "'";
    if (ours) {
        EXPECT_TRUE(*ours == *theirs)
            << "'" << text << "': " << to_text(*ours) << " against " << to_text(*theirs);
    }
}

TEST(ParseIpv6, ReadsWhatInetPtonReadsAndRefusesWhatItRefuses) {
    const std::vector<std::string> cases = {
        "::",
        "::1",
        "1::",
        "1::2",
        "::ffff:127.0.0.1",
        "::127.0.0.1",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5::1.2.3.4",
        "0000:0000:0000:0000:0000:ffff:255.255.255.255",
        "FFFF::abcd",
        "fe80::1%eth0",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7",
        "1::2::3",
        ":::",
        ":1::",
        "1:",
        ":1",
        "1::2:",
        "12345::",
        "::1.2.3",
        "::1.2.3.4.5",
        "::01.2.3.4",
        "::256.1.1.1",
        "::1.2.3.4:5",
        "1.2.3.4",
        "::1.2.3.4::",
        "[::1]",
        "::1/64",
        "",
        ":",
        "::g",
        " ::1",
        "::1 ",
        std::string("::1\0", 4),
        "1:2:3:4:5:6:7:1.2.3.4",
        "::ffff:1.2.3.",
        "::ffff:.1.2.3",
        "a::b.1.2.3",
        "::1234.1.1.1",
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::8",
        "0:0:0:0:0:0:0:0",
        "::0.0.0.0",
        "1::1.2.3.4",
    };
    for (const std::string& text : cases)
        expect_same_reading(text);
}

// Texts made of the pieces an address is written with, many of them valid, the rest near misses.
TEST(ParseIpv6, AgreesWithInetPtonOnGeneratedTexts) {
    // The fixed seed repeats the same engine sequence on each run, so a mismatch can be reproduced
    // with the same standard library.
    std::mt19937 random(20270103);
    const std::vector<std::string> pieces = {"0",   "1", "ff", "FfFf",    "12345",
                                             "abc", ":", "::", "1.2.3.4", "255.0.0.1",
                                             "0.0", ".", "g",  "00"};
    // Both bounds are inclusive, hence size() - 1: the 14 pieces have indexes 0 to 13.
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(1, 12);
    int valid = 0;
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        for (int n = count(random); n > 0; --n)
            text += pieces[piece(random)];
        expect_same_reading(text);
        // Ends the test at the first disagreement, which the helper's ASSERT cannot do from
        // inside, instead of printing up to 200000 of them.
        if (HasFailure()) return;
        if (inet_pton_v6(text)) ++valid;
    }
    // The generator reaches the accepting paths, not only the refusals.
    EXPECT_GT(valid, 1000);
}

TEST(IpAddressText, IsTheCanonicalFormAndReadsBack) {
    struct Case {
        std::string given;
        std::string text;
    };
    // In the mapped case the groups 7f00 and 1 are the bytes 127, 0, 0, 1, which gives the tail
    // 127.0.0.1. Seven groups and "::" leave one zero group, written as 0 because a single one is
    // not shortened.
    const std::vector<Case> cases = {
        {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"255.255.255.255", "255.255.255.255"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two longest runs
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},                 // the longest run
        {"::ffff:7f00:1", "::ffff:127.0.0.1"},             // mapped: a dotted tail
        {"::1:2", "::1:2"},                                // not mapped: no dotted tail
        {"::127.0.0.1", "::7f00:1"},
        {"fe80::0001", "fe80::1"},
        {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        auto ip = parse_ipv4(c.given);
        if (!ip) ip = parse_ipv6(c.given);
        ASSERT_TRUE(ip.has_value());
        EXPECT_EQ(to_text(*ip), c.text);
        auto again = parse_ipv4(c.text);
        if (!again) again = parse_ipv6(c.text);
        // Compares the optionals themselves, so a canonical text that neither parser reads fails
        // here without being dereferenced.
        EXPECT_EQ(again, ip);
    }
}

// How an operator's text becomes the address the server bans: a mapped one as IPv4.
TEST(ParseIp, ReadsEitherFamilyAndAMappedAddressAsIPv4) {
    struct Case {
        std::string given;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {"127.0.0.9", "127.0.0.9"},
        {"::ffff:127.0.0.9", "127.0.0.9"},
        {"::FFFF:7f00:9", "127.0.0.9"},
        {"::127.0.0.9", "::7f00:9"},
        {"::1", "::1"},
        {"127.0.0.09", std::nullopt},
        {" 127.0.0.9", std::nullopt},
        {"[::1]", std::nullopt},
        {"host", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const auto ip = parse_ip(c.given);
        ASSERT_EQ(ip.has_value(), c.text.has_value());
        if (ip) {
            EXPECT_EQ(to_text(*ip), *c.text);
        }
    }
}

}  // namespace
}  // namespace dartem::records
