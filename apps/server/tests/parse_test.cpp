/*
 * Turns text settings into usable values and checks the results against tables of inputs.
 * first_env_value picks and trims a variable, parse_port reads a number from text, and
 * compose_bind_address joins a host and a port into one address. The functions are tested apart
 * from each other, so a row concerns one step only: text that is no port can still be a perfectly
 * good environment value.
 */
#include "base/parse.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game_fixture.hpp"

namespace dartem::base {
namespace {

TEST(FirstEnvValue, TakesTheFirstUsableVariableTrimmedOfUnicodeWhiteSpace) {
    struct Case {
        std::string name;
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::optional<std::string> expected;
    };
    // Unset, blank and invalid UTF-8 values let the search go on to the second name. "abc" ends
    // it, because the choice looks at the text alone and not at whether it is a number. Blanks
    // inside a value stay, as in "9 000".
    const std::vector<Case> cases = {
        {"neither set", std::nullopt, std::nullopt, std::nullopt},
        {"first wins", "9000", "9001", "9000"},
        {"unset first", std::nullopt, "9001", "9001"},
        {"empty first", "", "9001", "9001"},
        {"blank first", " \t\n", "9001", "9001"},
        {"Unicode blanks only", "\u3000\u00a0\u2028\u0085", "9001", "9001"},
        {"trimmed ASCII", "  9000\t", std::nullopt, "9000"},
        {"trimmed Unicode", "\u2003\u00a09 000\u202f\u3000", std::nullopt, "9 000"},
        {"invalid UTF-8 is passed over", "90\xff", "9001", "9001"},
        {"a surrogate is invalid", "\xed\xa0\x80", "9001", "9001"},
        {"unusable but non-blank ends the search", "abc", "9001", "abc"},
        {"both blank", " ", "\u3000", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each row gets a new environment, so no variable is carried over from the row before.
        dartem::testing::FakeEnv env;
        env.set("DARTEM_TEST_FIRST", test.first);
        env.set("DARTEM_TEST_SECOND", test.second);
        EXPECT_EQ(sys::first_env_value(env, {"DARTEM_TEST_FIRST", "DARTEM_TEST_SECOND"}),
                  test.expected);
    }
}

TEST(ParsePort, ReadsAnUnsignedSixteenBitDecimal) {
    // An absent result means refused, which keeps it apart from the valid port 0. One plus sign
    // and leading zeros are accepted. A minus sign is refused even in "-0", and so are blanks,
    // trailing letters and digits outside ASCII. 65536 is one past the range, and the row of
    // twenty nines does not fit in 64 bits either.
    const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
        {"7777", 7777},          {"0", 0},
        {"65535", 65535},        {"0080", 80},
        {"+9000", 9000},         {"000000000001", 1},
        {"65536", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt},      {"+", std::nullopt},
        {"-", std::nullopt},     {"-1", std::nullopt},
        {"-0", std::nullopt},    {"++1", std::nullopt},
        {"+-1", std::nullopt},   {" 1", std::nullopt},
        {"1 ", std::nullopt},    {"1a", std::nullopt},
        {"0x10", std::nullopt},  {"\u0661", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_port(text), expected);
    }
}

TEST(ComposeBindAddress, HostAndPortUnlessTheHostIsAlreadyAnAddress) {
    struct Case {
        std::optional<std::string> host;
        std::uint16_t port;
        std::string expected;
    };
    // A bare IPv6 address gets brackets before the port is added, and one already in brackets gets
    // just the port. A host that already carries a port keeps it: "[::]:7777" with port 1 stays as
    // it is. "host:" is also returned unchanged, although nothing follows its colon.
    const std::vector<Case> cases = {
        {std::nullopt, 7777, "127.0.0.1:7777"},
        {"", 7777, "127.0.0.1:7777"},
        {"0.0.0.0", 7777, "0.0.0.0:7777"},
        {"localhost", 0, "localhost:0"},
        {"0.0.0.0:9000", 7777, "0.0.0.0:9000"},
        {"[::]:7777", 1, "[::]:7777"},
        {"[::]", 7778, "[::]:7778"},
        {"[::1]", 9400, "[::1]:9400"},
        {"::", 7777, "[::]:7777"},
        {"::1", 7778, "[::1]:7778"},
        {"2001:db8::1", 7778, "[2001:db8::1]:7778"},
        {"::ffff:127.0.0.1", 7778, "[::ffff:127.0.0.1]:7778"},
        {"fe80::1:8080", 7778, "fe80::1:8080"},  // host and port, as it has always been read
        {"[::1", 7778, "[::1"},                  // no closing bracket: left to the resolver
        {"host:", 7777, "host:"},
    };
    for (const Case& test : cases) {
        // The label tells an absent host from an empty one, which give the same address.
        SCOPED_TRACE(test.host.value_or("(none)"));
        EXPECT_EQ(compose_bind_address(test.host, test.port), test.expected);
    }
}

}  // namespace
}  // namespace dartem::base
