// What an operator sees when asking the binary for help or its version: the text on standard
// output, exit status 0, and nothing bound, even where a server already holds the ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"

namespace dartem::e2e {
namespace {

TEST(GameUsage, HelpPrintsTheUsageWithTheAddressesAndBindsNothing) {
    const std::uint16_t port = find_free_port();
    const ServerOptions options = game_server_options(port);
    const std::string web_port = options.environment.at("DARTEM_MP_WEB_PORT");
    // This server holds the game port and the panel's port; a second process that bound either
    // would print an error.
    auto running = start_game_server(options, "127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(running->wait_for_line_starting(Stream::Out, "[dartem-web] test panel running at",
                                                STARTUP_TIMEOUT));

    struct Case {
        std::vector<std::string> arguments;
        std::string game_line;
    };
    const std::string game = "  game address       127.0.0.1:" + std::to_string(port);
    const std::vector<Case> cases = {
        {{"--help"}, game},
        {{"-h"}, game},
        {{"--mirror", "7000", "-h"}, game + " (mirror mode)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.arguments.back());
        ServerOptions help = options;
        help.arguments = test.arguments;
        ServerProcess process(help);
        EXPECT_EQ(process.wait_for_exit(STARTUP_TIMEOUT), 0);
        const std::vector<std::string>& out = process.lines(Stream::Out);
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out.front(), "Usage: dartem-server [--mirror] [PORT]");
        EXPECT_EQ(std::vector<std::string>(out.end() - 2, out.end()),
                  (std::vector<std::string>{test.game_line,
                                            "  web panel address  127.0.0.1:" + web_port}));
        EXPECT_EQ(process.lines(Stream::Err), std::vector<std::string>{});
    }
    // The running server was left alone.
    EXPECT_TRUE(running->running());
}

// "dartem-server MAJOR.MINOR.PATCH (protocol v2)".
bool is_version_line(std::string_view line) {
    constexpr std::string_view prefix = "dartem-server ";
    constexpr std::string_view suffix = " (protocol v2)";
    if (!line.starts_with(prefix) || !line.ends_with(suffix)) return false;
    const std::string_view version =
        line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    return !version.empty() && digit(version.front()) && digit(version.back()) &&
           std::count(version.begin(), version.end(), '.') == 2 &&
           version.find("..") == std::string_view::npos &&
           std::all_of(version.begin(), version.end(),
                       [&](char c) { return c == '.' || digit(c); });
}

TEST(GameUsage, VersionPrintsTheServerAndProtocolVersions) {
    ServerOptions options = game_server_options(find_free_port());
    options.arguments = {"7000", "--version"};
    ServerProcess process(options);
    EXPECT_EQ(process.wait_for_exit(STARTUP_TIMEOUT), 0);
    const std::vector<std::string>& out = process.lines(Stream::Out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(is_version_line(out[0])) << out[0];
    EXPECT_EQ(process.lines(Stream::Err), std::vector<std::string>{});
}

}  // namespace
}  // namespace dartem::e2e
