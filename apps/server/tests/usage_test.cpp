/*
 * Checks what the command line and the environment turn into: the kind of information asked for,
 * the usage text and the version line. Variables are set in a FakeEnv that is passed to
 * usage_lines and read_settings, so each case states its own environment. The usage text is read
 * by position: the game and panel addresses are its last two lines, and a metrics address, if set,
 * stands just before them. A line added at the end of the text would therefore break several tests
 * here.
 */
#include "app/usage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "game_fixture.hpp"

namespace dartem::app {
namespace {

using Words = std::vector<std::string_view>;

// The position among other words does not matter, but the order of two requests does: --version
// before --help gives Version, -h before --version gives Usage. Other case, a missing dash, an
// added =1 or a longer word asks for nothing.
TEST(RequestedInfo, OnlyTheExactWordsAskAndTheFirstOneCounts) {
    struct Case {
        Words arguments;
        InfoRequest expected;
    };
    const std::vector<Case> cases = {
        {{}, InfoRequest::None},
        {{"7000", "--mirror"}, InfoRequest::None},
        {{"-5"}, InfoRequest::None},
        {{"--help"}, InfoRequest::Usage},
        {{"-h"}, InfoRequest::Usage},
        {{"--mirror", "7000", "-h"}, InfoRequest::Usage},
        {{"--version"}, InfoRequest::Version},
        {{"--version", "--help"}, InfoRequest::Version},
        {{"-h", "--version"}, InfoRequest::Usage},
        {{"--HELP", "-help", "help", "--help=1", "-v", "--versions"}, InfoRequest::None},
    };
    for (const Case& test : cases) {
        // The leading :: is needed, since a plain testing would find dartem::testing from inside
        // this namespace.
        SCOPED_TRACE(::testing::PrintToString(test.arguments));
        EXPECT_EQ(requested_info(test.arguments), test.expected);
    }
}

// The last two lines of the usage text: where the server would listen.
std::vector<std::string> addresses_in_usage(const Words& arguments, const sys::EnvReader& env) {
    const std::vector<std::string> lines = usage_lines(arguments, env);
    // With fewer than two lines, end() - 2 would point before the beginning; returning what there
    // is makes the comparison fail in the ordinary way.
    if (lines.size() < 2) return lines;
    return {lines.end() - 2, lines.end()};
}

// Precedence shows in the mixed cases. DARTEM_MP_PORT " 7100 " is trimmed and beats the argument
// 9000, and the port inside "[::1]:8200" beats DARTEM_WEB_PORT 8100. A port inside the game's bind
// text moves the game to 9000 but not the panel, which stays at 7777 + 1. When DARTEM_MP_PORT is
// "abc", the argument 6000 is used, not DARTEM_SERVER_PORT.
TEST(UsageText, NamesTheAddressesTheStartUpWouldUse) {
    struct Case {
        std::string name;
        Words arguments;
        std::vector<std::pair<const char*, std::string>> environment;
        std::string game;
        std::string panel;
    };
    const std::vector<Case> cases = {
        {"defaults", {"--help"}, {}, "127.0.0.1:7777", "127.0.0.1:7778"},
        {"port argument and mirror",
         {"-h", "9000", "--mirror"},
         {},
         "127.0.0.1:9000 (mirror mode)",
         "127.0.0.1:9001"},
        {"an option-like word is no port",
         {"-5", "--help"},
         {},
         "127.0.0.1:7777",
         "127.0.0.1:7778"},
        {"variables",
         {"--help", "9000"},
         {{"DARTEM_MP_PORT", " 7100 "},
          {"DARTEM_MP_BIND", "0.0.0.0"},
          {"DARTEM_WEB_PORT", "8100"},
          {"DARTEM_WEB_BIND", "[::1]:8200"},
          {"DARTEM_SERVER_MIRROR", "1"}},
         "0.0.0.0:7100 (mirror mode)",
         "[::1]:8200"},
        {"a bind text with a port keeps the panel on the game port + 1",
         {"--help"},
         {{"DARTEM_MP_BIND", "127.0.0.5:9000"}, {"DARTEM_MP_WEB_BIND", "127.0.0.6"}},
         "127.0.0.5:9000",
         "127.0.0.6:7778"},
        {"unusable port variable: the argument",
         {"6000", "--help"},
         {{"DARTEM_MP_PORT", "abc"}, {"DARTEM_SERVER_PORT", "9000"}},
         "127.0.0.1:6000",
         "127.0.0.1:6001"},
    };
    // A variable used in a case must be listed here too, or the loop below does not set it.
    const char* const variables[] = {
        "DARTEM_SERVER_MIRROR", "DARTEM_MP_PORT",  "DARTEM_SERVER_PORT", "DARTEM_MP_BIND",
        "DARTEM_MP_WEB_PORT",   "DARTEM_WEB_PORT", "DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        dartem::testing::FakeEnv env;
        for (const char* name : variables) {
            // Stays empty for a variable the case does not mention, which is then passed on
            // explicitly as having no value.
            std::optional<std::string> value;
            for (const auto& [set, text] : test.environment) {
                if (std::string_view(set) == name) value = text;
            }
            env.set(name, value);
        }
        EXPECT_EQ(addresses_in_usage(test.arguments, env),
                  (std::vector<std::string>{"  game address       " + test.game,
                                            "  web panel address  " + test.panel}));
    }
}

TEST(UsageText, NamesTheMetricsAddressOnlyWhenOneIsSet) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},         {"  ", std::nullopt},
        {"127.0.0.1:9500", "127.0.0.1:9500"}, {"[::1]:9400", "[::1]:9400"},
        {"127.0.0.2", "127.0.0.2:9400"},
    };
    for (const auto& [value, shown] : cases) {
        SCOPED_TRACE(value.value_or("unset"));
        dartem::testing::FakeEnv env;
        env.set("DARTEM_METRICS_BIND", value);
        // The setting is checked under the same environment as the text, so the two cannot drift
        // apart unnoticed.
        EXPECT_EQ(read_settings({}, env).metrics_bind, shown);
        const Words help = {"--help"};
        const std::vector<std::string> lines = usage_lines(help, env);
        // Stops the test before size() - 3 could wrap round, the size being unsigned.
        ASSERT_GE(lines.size(), 3u);
        // Before the game and panel addresses, which stay the last two lines.
        EXPECT_EQ(lines.back(), "  web panel address  127.0.0.1:7778");
        // Without a metrics address this place holds some other line of the text, so only its
        // beginning is tested first.
        const bool listed = lines[lines.size() - 3].starts_with("  metrics address");
        EXPECT_EQ(listed, shown.has_value());
        if (shown) {
            EXPECT_EQ(lines[lines.size() - 3], "  metrics address    " + *shown);
        }
    }
}

TEST(UsageText, NamesEveryVariableWithItsDefault) {
    const std::vector<std::string> lines = usage_lines({}, dartem::testing::FakeEnv{});
    // Joined into one text because a name may stand on any line.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    for (const char* name :
         {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT", "DARTEM_MP_BIND", "DARTEM_SERVER_MIRROR",
          "DARTEM_ALLOW_SAME_IP", "DARTEM_MAX_AMPLIFICATION", "DARTEM_MP_WEB_PORT",
          "DARTEM_WEB_PORT", "DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND", "DARTEM_WEB_TOKEN",
          "DARTEM_WEB_ALLOW_IP", "DARTEM_METRICS_BIND", "DARTEM_DATA_DIR", "--mirror", "--help",
          "--version", "PORT"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(text.find(name), std::string::npos);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(lines[i].find('\n'), std::string::npos);  // one line per call of the writer
        // A variable's default is on its line or on the one continuing it.
        if (lines[i].starts_with("  DARTEM_")) {
            // The last line has none after it, so an empty text is added instead of reading past
            // the end.
            const std::string entry = lines[i] + (i + 1 < lines.size() ? lines[i + 1] : "");
            EXPECT_NE(entry.find("(default"), std::string::npos);
        }
    }
}

// The protocol number is written out here, so a new protocol version means changing this line as
// well; the build's version comes from DARTEM_VERSION and needs no edit.
TEST(VersionLine, NamesTheBuildsVersionAndTheProtocol) {
    EXPECT_EQ(version_line(), std::string("dartem-server ") + DARTEM_VERSION + " (protocol v2)");
}

}  // namespace
}  // namespace dartem::app
