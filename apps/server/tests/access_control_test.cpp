/*
 * Checks the panel's access rules one function at a time: which bind addresses count as loopback,
 * where the token comes from, how the address list is read and applied to a peer, and how a
 * request's token and origin are judged. Most tests walk a table of inputs and expected results,
 * and SCOPED_TRACE names the row that fails. The token-loading test takes its input through the
 * real settings reader, and the peer tests build their lists with the real list parser, so a
 * change in either can fail tests here too.
 */
#include "webpanel/access_control.hpp"

#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "base/sha256.hpp"
#include "fake_env.hpp"

namespace dartem::webpanel {
namespace {

// The token as the settings read it from DARTEM_WEB_TOKEN (nullptr: unset).
std::optional<std::string> configured_token(const char* value) {
    // Going through read_settings makes its trimming and its handling of blanks part of what the
    // LoadWebToken test checks.
    dartem::testing::FakeEnv env;
    if (value) env.set("DARTEM_WEB_TOKEN", value);
    return app::read_settings({}, env).panel.token;
}

// Accepts 24 to 32 characters, each a digit or a lowercase a to f; an uppercase digit fails.
bool is_token_text(const std::string& text) {
    if (text.size() < 24 || text.size() > 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Tries IPv4 first, then IPv6; value() throws on text that is neither, so a mistyped row fails its
// test instead of passing unnoticed.
sys::IpAddress ip(const char* text) {
    if (auto v4 = sys::parse_ipv4(text)) return *v4;
    return sys::parse_ipv6(text).value();
}

TEST(IsLoopbackBind, IsATextTestOfThePrefix) {
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1:7778", true},   {"127.0.0.1:80", true},
        {"[::1]:7778", true},       {"127.0.0.10:80", false},
        {"127.0.0.2:7778", false},  {"localhost:7778", false},
        {"0.0.0.0:7778", false},    {"::1", false},
        {"127.0.0.1", false},       {"[::1]", false},
        {" 127.0.0.1:7778", false}, {"", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(is_loopback_bind(text), expected);
    }
}

TEST(GenerateWebToken, Is24To32LowercaseHexDigitsAndChanges) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 20; ++i) {
        const auto token = generate_web_token();
        // ASSERT rather than EXPECT, since the next lines dereference the token.
        ASSERT_TRUE(token);
        EXPECT_TRUE(is_token_text(*token)) << *token;
        tokens.push_back(*token);
    }
    // Comparing with the first token is enough to catch a generator that returns a constant.
    for (std::size_t i = 1; i < tokens.size(); ++i)
        EXPECT_NE(tokens[i], tokens[0]);
}

TEST(LoadWebToken, ConfiguredTrimmedOnAnyBindElseNoneOnLoopbackElseGenerated) {
    {
        // The no-break space U+00A0 is trimmed along with tabs and spaces, leaving "secret".
        const auto configured = configured_token(" \t secret\u00a0 ");
        const WebToken token = load_web_token("127.0.0.1:7778", configured);
        EXPECT_EQ(token.value, "secret");
        EXPECT_EQ(token.source, TokenSource::Configured);
        EXPECT_EQ(load_web_token("0.0.0.0:7778", configured).value, "secret");
    }
    // Unset, blank and bytes that are not valid UTF-8 all count as no token. The cast gives the
    // braced list one element type; a bare nullptr beside string literals would not compile.
    for (const char* blank : {static_cast<const char*>(nullptr), "", "   ", "\xff\xfe"}) {
        SCOPED_TRACE(blank ? blank : "(unset)");
        const auto configured = configured_token(blank);
        const WebToken loopback = load_web_token("[::1]:7778", configured);
        EXPECT_EQ(loopback.value, std::nullopt);
        EXPECT_EQ(loopback.source, TokenSource::None);
        // "localhost" fails the loopback text test, so this bind gets a generated token where
        // "[::1]:7778" gets none.
        const WebToken generated = load_web_token("localhost:7778", configured);
        EXPECT_EQ(generated.source, TokenSource::Generated);
        ASSERT_TRUE(generated.value);
        EXPECT_TRUE(is_token_text(*generated.value)) << *generated.value;
    }
}

TEST(ParseNetworkList, KeepsTheAddressesAndNetworksInOrderOrNamesThePieceItCannotRead) {
    struct Case {
        const char* value;
        std::string text;  // as the console line shows the list, or the piece refused
        bool read;
    };
    const std::vector<Case> cases = {
        {"10.0.0.5, ,::ffff:10.0.0.6", "[10.0.0.5, 10.0.0.6]", true},
        {"10.0.0.0/8,203.0.113.0/24", "[10.0.0.0/8, 203.0.113.0/24]", true},
        {"2001:db8::/48, ::/0, 0.0.0.0/0", "[2001:db8::/48, ::/0, 0.0.0.0/0]", true},
        {"10.0.0.5/32, ::ffff:10.0.0.0/104", "[10.0.0.5, 10.0.0.0/8]", true},
        {"", "[]", true},
        {"1.2.3.4,1.2.3.4", "[1.2.3.4, 1.2.3.4]", true},
        {"\u3000::1\u2003,0.0.0.0", "[::1, 0.0.0.0]", true},
        {"2001:DB8:0:0:1:0:0:1, ::1:2, 1:0:0:1:0:0:0:1, 0:0:0:0:0:0:0:0",
         "[2001:db8::1:0:0:1, ::1:2, 1:0:0:1::1, ::]", true},
        {"10.0.0.5, bogus, ,::ffff:10.0.0.6", "bogus", false},
        {"010.0.0.5", "010.0.0.5", false},
        {"10.0.0.1/8", "10.0.0.1/8", false},
        {"10.0.0.0/08", "10.0.0.0/08", false},
        {"10.0.0.0/", "10.0.0.0/", false},
        {"2001:db8::/129", "2001:db8::/129", false},
        {"::1,[::1]", "[::1]", false},
        {"fe80::1%eth0", "fe80::1%eth0", false},
        {"1.2.3.256, 1.2.3", "1.2.3.256", false},
        {" 10.0.0.5 10.0.0.6 ", "10.0.0.5 10.0.0.6", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto list = parse_network_list(c.value);
        // Must stop the row on a mismatch, because std::get below throws when the variant holds
        // the other alternative.
        ASSERT_EQ(std::holds_alternative<std::vector<records::IpNetwork>>(list), c.read);
        if (c.read) {
            EXPECT_EQ(network_list_text(std::get<0>(list)), c.text);
        } else {
            EXPECT_EQ(std::get<std::string>(list), c.text);
        }
    }
}

// For lists known to be readable; a refused one throws std::bad_variant_access.
std::vector<records::IpNetwork> networks(std::string_view text) {
    return std::get<std::vector<records::IpNetwork>>(parse_network_list(text));
}

// An IPv4-mapped IPv6 address is the IPv4 peer of a dual-stack listener: it is that IPv4
// address, for the list's entries as for the peer.
TEST(IsPeerAllowed, LoopbackAlwaysOtherwiseListedWithMappedAddressesAsIPv4) {
    const auto list = networks("10.0.0.5, ::ffff:10.0.0.6, 2001:db8::7");
    struct Case {
        const char* peer;  // nullptr: the system could not tell
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", true},        {"127.1.2.3", true},        {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:127.9.8.7", true}, {"10.0.0.5", true},
        {"::ffff:10.0.0.5", true},  {"::ffff:10.0.0.6", true},  {"10.0.0.6", true},
        {"10.0.0.7", false},        {"::ffff:10.0.0.7", false}, {"2001:db8::7", true},
        {"2001:db8::8", false},     {"::10.0.0.5", false},      {"::ffff:0:10.0.0.5", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer ? c.peer : "(absent)");
        const auto peer = c.peer ? std::optional(ip(c.peer)) : std::nullopt;
        EXPECT_EQ(is_peer_allowed(list, peer), c.allowed);
        // An empty list restricts nobody, not even a peer whose address is unknown.
        EXPECT_TRUE(is_peer_allowed({}, peer));
    }
}

// A listed network lets in every peer inside it and no peer outside it, of either family.
TEST(IsPeerAllowed, APeerInAListedNetworkIsInAndOneOutsideIsOut) {
    const auto list = networks("203.0.113.0/24, 198.51.100.128/25, 2001:db8::/48");
    const std::vector<std::pair<const char*, bool>> cases = {
        {"203.0.113.0", true},        {"203.0.113.77", true},       {"203.0.113.255", true},
        {"::ffff:203.0.113.9", true}, {"203.0.112.255", false},     {"203.0.114.0", false},
        {"198.51.100.128", true},     {"198.51.100.255", true},     {"198.51.100.127", false},
        {"2001:db8::1", true},        {"2001:db8:0:ffff::1", true}, {"2001:db8:1::1", false},
        {"2001:db9::1", false},       {"::ffff:2001:db8", false},   {"10.0.0.1", false},
    };
    for (const auto& [peer, allowed] : cases) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(is_peer_allowed(list, ip(peer)), allowed);
    }
    // Everyone, with a network that holds every address.
    EXPECT_TRUE(is_peer_allowed(networks("0.0.0.0/0"), ip("192.0.2.1")));
    // A /0 holds every address of its own family only.
    EXPECT_FALSE(is_peer_allowed(networks("0.0.0.0/0"), ip("2001:db8::1")));
}

TEST(TokenMatches, OnlyTheWholeTokenMatches) {
    // Covers a token that extends the right one, one that is cut short, and a difference at either
    // end or in case alone.
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"abc123", "abc123", true},  {"abc1234", "abc123", false}, {"abc12", "abc123", false},
        {"", "abc123", false},       {"abc124", "abc123", false},  {"Abc123", "abc123", false},
        {"xbc123", "abc123", false},
    };
    for (const auto& [presented, token, expected] : cases) {
        SCOPED_TRACE(presented);
        EXPECT_EQ(token_matches(presented, token), expected);
    }
}

// "name role" for a login.
std::string checked_text(const std::variant<Login, ApiRefusal>& checked) {
    if (const auto* login = std::get_if<Login>(&checked)) {
        return login->name + " " + std::string(control::role_name(login->role));
    }
    // Keeps any other refusal apart from Unauthorized, so a row refused for the wrong reason
    // fails.
    return std::get<ApiRefusal>(checked) == ApiRefusal::Unauthorized ? "unauthorized"
                                                                     : "another refusal";
}

// The panel's own token, an account's found by the hash of what was presented, or nothing; a
// panel without a token of its own lets everybody in, and still names an account by its token.
TEST(CheckApiRequest, TheLoginIsThePanelsOrAnAccountsByItsToken) {
    // The table is keyed by the hex SHA-256 of each account's token, not by the token itself.
    control::PublishedAccounts accounts;
    accounts.publish(std::make_shared<const control::AccountTable>(control::AccountTable{
        {base::sha256_hex("vera-token"), {"vera", control::Role::Viewer}},
        {base::sha256_hex("mo-token"), {"mo", control::Role::Moderator}},
    }));
    const std::optional<std::string> token = "s3cret";
    const std::optional<std::string> none = std::nullopt;
    // On an open panel an unknown token still yields the panel's admin login, but a known
    // account's token yields that account's lesser role. In the last row the stored hash is
    // presented as a token; it is hashed again for the lookup and so finds no account.
    const std::vector<std::tuple<const char*, std::string, std::optional<std::string>, std::string>>
        cases = {
            {"the panel's token", "Bearer s3cret", token, "panel admin"},
            {"blanks around it", "Bearer \t s3cret  ", token, "panel admin"},
            {"an account's token beside the panel's", "Bearer vera-token", token, "vera viewer"},
            {"an account's token on an open panel", "Bearer mo-token", none, "mo moderator"},
            {"an unknown token on an open panel", "Bearer nobody", none, "panel admin"},
            {"nothing on an open panel", "", none, "panel admin"},
            {"an unknown token", "Bearer nobody", token, "unauthorized"},
            {"nothing", "", token, "unauthorized"},
            {"the scheme in lower case", "bearer s3cret", token, "unauthorized"},
            {"the account's hash itself", "Bearer " + base::sha256_hex("vera-token"), token,
             "unauthorized"},
        };
    for (const auto& [name, authorization, panel_token, expected] : cases) {
        SCOPED_TRACE(name);
        http::HttpRequest request;
        request.method = "GET";
        request.path = "/api/state";
        request.authorization = authorization;
        EXPECT_EQ(checked_text(check_api_request(request, panel_token, accounts)), expected);
    }
}

TEST(OriginMatchesHost, Table) {
    const std::vector<std::tuple<const char*, const char*, bool>> cases = {
        {"http://127.0.0.1:7778", "127.0.0.1:7778", true},
        {"https://[FE80::1]:8080", "[fe80::1]:8080", true},
        {"127.0.0.1:7778", "127.0.0.1:7778", true},
        {"", "127.0.0.1:7778", true},
        {"null", "", true},
        {"http://127.0.0.1:7778/", "127.0.0.1:7778", false},
        {"null", "127.0.0.1:7778", false},
        {"http://localhost:7778", "127.0.0.1:7778", false},
        {"HTTP://127.0.0.1:7778", "127.0.0.1:7778", false},
        {"ftp://127.0.0.1:7778", "127.0.0.1:7778", false},
        {"http://h\xc3\xa9", "H\xc3\xa9", true},
        {"http://h\xc3\xa9", "h\xc3\x89", false},
    };
    for (const auto& [origin, host, expected] : cases) {
        SCOPED_TRACE(std::string(origin) + " vs " + host);
        EXPECT_EQ(origin_matches_host(origin, host), expected);
    }
}

}  // namespace
}  // namespace dartem::webpanel
