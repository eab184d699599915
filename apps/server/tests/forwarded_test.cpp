// The client a request names through a reverse proxy: believed from the trusted proxies alone,
// read from the right past them, and nothing at all when a trusted proxy's headers do not say.
#include "http/forwarded.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::http {
namespace {

// Takes literals the tests know to be readable: a typo throws from value() and fails the test, so
// it can't pass for a client that was not named.
sys::IpAddress ip(const std::string& text) {
    return records::parse_ip(text).value();
}

// The proxy on loopback and a fleet of them in 10.0.0.0/8; 2001:db8:1::/48 for IPv6 ones.
TrustedProxies trusted() {
    // One address without a prefix length is a network of its own. The /48 covers 2001:db8:1::5
    // but not 2001:db8::7, so the table can use the first as a proxy's hop and the second as a
    // client behind it.
    return {records::parse_ip_network("127.0.0.1").value(),
            records::parse_ip_network("10.0.0.0/8").value(),
            records::parse_ip_network("2001:db8:1::/48").value()};
}

// Each row goes through client_address with the same three networks; what varies is the peer and
// the two headers. The first four rows come from a peer outside those networks and end at the peer
// itself, whatever the headers hold.
TEST(ClientAddress, IsTheRightMostUntrustedHopOfATrustedProxysHeaders) {
    struct Case {
        std::string name;
        std::string peer;
        // Nothing means the header was not sent, while an empty string means it was sent without a
        // value. Behind a trusted proxy both end with no client, but by different ways, so the
        // table has a row for each.
        std::optional<std::string> forwarded_for;
        std::optional<std::string> forwarded;
        std::optional<std::string> client;  // nothing: the request names no client
    };
    // Stands in the rows for a header not sent and, in the last column, for a request that names
    // no client.
    const std::optional<std::string> none;
    for (const Case& c : std::initializer_list<Case>{
             {"an untrusted peer is its own client", "198.51.100.7", none, none, "198.51.100.7"},
             {"an untrusted peer's X-Forwarded-For is not believed", "198.51.100.7", "203.0.113.9",
              none, "198.51.100.7"},
             {"an untrusted peer's Forwarded is not believed", "198.51.100.7", none,
              "for=203.0.113.9", "198.51.100.7"},
             {"an untrusted peer's unreadable headers do not matter", "198.51.100.7", "junk",
              "for=\"", "198.51.100.7"},
             {"the proxy's one hop", "127.0.0.1", "198.51.100.7", none, "198.51.100.7"},
             {"what the client wrote before the proxy's hop is passed over", "127.0.0.1",
              "127.0.0.1, 203.0.113.1, 198.51.100.7", none, "198.51.100.7"},
             {"an unreadable entry left of the client is never read", "127.0.0.1",
              "junk, , 198.51.100.7", none, "198.51.100.7"},
             {"trusted hops on the right are passed over", "127.0.0.1",
              "198.51.100.7, 10.1.2.3,10.9.9.9", none, "198.51.100.7"},
             {"every hop trusted: the left-most", "127.0.0.1", "10.1.2.3, 10.4.5.6", none,
              "10.1.2.3"},
             {"an IPv6 client", "127.0.0.1", "2001:db8::7", none, "2001:db8::7"},
             {"an IPv6 hop of a trusted network is passed over", "127.0.0.1",
              "2001:db8::7, 2001:db8:1::5", none, "2001:db8::7"},
             {"an IPv4-mapped client counts as its IPv4 address", "127.0.0.1",
              "::ffff:198.51.100.7", none, "198.51.100.7"},
             {"a port after an IPv4 hop", "127.0.0.1", "198.51.100.7:4711", none, "198.51.100.7"},
             {"an IPv6 hop in brackets with a port", "127.0.0.1", "[2001:db8::7]:4711", none,
              "2001:db8::7"},
             {"lines joined by the reader", "127.0.0.1", "198.51.100.7, 203.0.113.9", none,
              "203.0.113.9"},
             {"a trusted proxy reached through an IPv4-mapped peer", "::ffff:127.0.0.1",
              "198.51.100.7", none, "198.51.100.7"},
             {"a trusted proxy without either header names nobody", "127.0.0.1", none, none, none},
             {"an empty X-Forwarded-For", "127.0.0.1", "", none, none},
             {"an unreadable client entry", "127.0.0.1", "198.51.100.7, junk", none, none},
             {"an empty client entry", "127.0.0.1", "198.51.100.7,", none, none},
             {"a bad port", "127.0.0.1", "198.51.100.7:99999", none, none},
             {"an address with host bits given as a network", "127.0.0.1", "198.51.100.0/24", none,
              none},
             {"Forwarded's for=", "127.0.0.1", none, "for=198.51.100.7;proto=https",
              "198.51.100.7"},
             {"Forwarded's names and quoting", "127.0.0.1", none,
              "For=\"[2001:db8::7]:4711\";by=10.0.0.1", "2001:db8::7"},
             {"Forwarded's elements from the right", "127.0.0.1", none,
              "for=203.0.113.1, for=198.51.100.7;proto=https, for=10.0.0.2", "198.51.100.7"},
             {"a comma inside a quoted value does not split", "127.0.0.1", none,
              "for=198.51.100.7;host=\"a,b\"", "198.51.100.7"},
             {"an obfuscated client", "127.0.0.1", none, "for=_hidden", none},
             {"an unknown client", "127.0.0.1", none, "for=unknown", none},
             {"an element without for=", "127.0.0.1", none, "for=203.0.113.1, proto=https", none},
             {"an unclosed quote", "127.0.0.1", none, "for=\"198.51.100.7", none},
             {"both headers agreeing", "127.0.0.1", "198.51.100.7", "for=198.51.100.7",
              "198.51.100.7"},
             {"both headers naming different clients", "127.0.0.1", "198.51.100.7",
              "for=203.0.113.9", none},
             {"both headers, one unreadable", "127.0.0.1", "198.51.100.7", "for=unknown", none},
         }) {
        SCOPED_TRACE(c.name);
        HttpRequest request;
        request.forwarded_for = c.forwarded_for;
        request.forwarded = c.forwarded;
        const auto client = client_address(ip(c.peer), trusted(), request);
        EXPECT_EQ(client ? std::optional(sys::to_text(*client)) : std::nullopt, c.client);
    }
}

TEST(ClientAddress, NoTrustedProxiesBelieveNoHeaders) {
    HttpRequest request;
    request.forwarded_for = "198.51.100.7";
    request.forwarded = "for=198.51.100.7";
    EXPECT_EQ(client_address(ip("127.0.0.1"), {}, request), ip("127.0.0.1"));
}

// The order matters because client_address reads from the right: were the lines joined the other
// way round, a hop written by the client could end up right-most.
TEST(ParseRequest, JoinsForwardingLinesInTheirOrder) {
    struct Case {
        std::string name;
        std::string head;
        // An empty value has to stay apart from an absent one here too, as a header line without a
        // value was still sent.
        std::optional<std::string> forwarded_for;
        std::optional<std::string> forwarded;
    };
    const std::optional<std::string> none;
    for (const Case& c : std::initializer_list<Case>{
             {"none", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", none, none},
             {"one of each, any case",
              "GET / HTTP/1.1\r\nx-forwarded-for: 198.51.100.7\r\nFORWARDED:  for=1.2.3.4 \r\n\r\n",
              "198.51.100.7", "for=1.2.3.4"},
             {"an empty line is there all the same", "GET / HTTP/1.1\r\nX-Forwarded-For:\r\n\r\n",
              "", none},
             {"several lines",
              "GET / HTTP/1.1\r\nX-Forwarded-For: 203.0.113.1\r\nForwarded: for=a\r\n"
              "X-Forwarded-For: 198.51.100.7, 10.0.0.1\r\nForwarded: for=b\r\n\r\n",
              "203.0.113.1, 198.51.100.7, 10.0.0.1", "for=a, for=b"},
         }) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.head.data());
        const auto request = parse_request({bytes, c.head.size()});
        // Stops the test here when nothing was parsed, since the lines below dereference the
        // result.
        ASSERT_TRUE(request);
        EXPECT_EQ(request->forwarded_for, c.forwarded_for);
        EXPECT_EQ(request->forwarded, c.forwarded);
        // The parser leaves the peer empty: a request cannot claim an address through its own
        // bytes.
        EXPECT_EQ(request->peer, "") << "the peer is never read from the bytes";
    }
}

}  // namespace
}  // namespace dartem::http
