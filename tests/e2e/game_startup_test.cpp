// The server's start-up as an operator sees it: where it binds for each setting, the start-up
// line, and the failure when it cannot bind.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// The server answers a Ping at that address: it is bound there and its loop runs. For
// "localhost" the resolver's first address is bound, which may be either loopback.
void expect_pong(const std::string& server_ip, std::uint16_t port) {
    // Both loopbacks are tried for "localhost", and one answer is enough. If the server is on the
    // second, the first costs a full REPLY_TIMEOUT.
    const std::vector<std::string> candidates = server_ip == "localhost"
                                                    ? std::vector<std::string>{"127.0.0.1", "::1"}
                                                    : std::vector<std::string>{server_ip};
    for (const std::string& ip : candidates) {
        // The client's own address has to be of the same family as the server's. A colon marks
        // IPv6; the other addresses in the cases are IPv4 loopback ones, reachable from 127.0.0.1.
        UdpClient client(ip.find(':') != std::string::npos ? "::1" : "127.0.0.1", port, ip);
        client.send(net::Ping{0xC0FFEE});
        // The Pong has to carry the number of the Ping. No reply gives an empty optional, which
        // equals no Pong, so the next candidate is tried.
        if (client.receive_kind<net::Pong>(REPLY_TIMEOUT) == net::Pong{0xC0FFEE}) return;
    }
    ADD_FAILURE() << "no Pong from " << server_ip << " port " << port;
}

// One way of giving the settings and where the server should end up. The cases are filled by
// position; `mirror` can be left out at the end.
struct StartupCase {
    std::string name;
    // "{port}" in any text stands for a free port, "{other}" for a second one.
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string bind_address;  // expected in the start-up line
    std::string server_ip;     // where the Ping goes
    // Handed to start_game_server with the expected address; true in the cases that give --mirror
    // or DARTEM_SERVER_MIRROR=1.
    bool mirror = false;
};

std::string fill(std::string text, std::uint16_t port, std::uint16_t other) {
    for (const auto& [key, value] :
         {std::pair{std::string("{port}"), port}, std::pair{std::string("{other}"), other}}) {
        // Replaces every occurrence by searching from the start again each time. It ends because
        // the replacement is only digits and can never contain the placeholder.
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), std::to_string(value));
        }
    }
    return text;
}

TEST(GameStartup, BindsWhereTheSettingsSayAndPrintsTheStartupLine) {
    // "{other}" stands where a setting has to lose: a server that followed it would print the
    // wrong address and leave the Ping to "{port}" unanswered. An unusable "abc" and a blank text
    // differ: the first ends the search through the variables, the second counts as not set.
    const std::vector<StartupCase> cases = {
        {"port from DARTEM_MP_PORT",
         {},
         {{"DARTEM_MP_PORT", "{port}"}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"port from DARTEM_SERVER_PORT",
         {},
         {{"DARTEM_SERVER_PORT", "{port}"}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"unusable first variable ends the search; the argument decides",
         {"{port}"},
         {{"DARTEM_MP_PORT", "abc"}, {"DARTEM_SERVER_PORT", "{other}"}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"blank first variable passes to the trimmed second",
         {"{other}"},
         {{"DARTEM_MP_PORT", "   "}, {"DARTEM_SERVER_PORT", " {port} "}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"--mirror before the port",
         {"--mirror", "{port}"},
         {},
         "127.0.0.1:{port}",
         "127.0.0.1",
         true},
        {"--mirror after the port",
         {"{port}", "--mirror"},
         {},
         "127.0.0.1:{port}",
         "127.0.0.1",
         true},
        {"an option-like word is skipped", {"-5", "{port}"}, {}, "127.0.0.1:{port}", "127.0.0.1"},
        {"DARTEM_SERVER_MIRROR=1",
         {"{port}"},
         {{"DARTEM_SERVER_MIRROR", "1"}},
         "127.0.0.1:{port}",
         "127.0.0.1",
         true},
        {"DARTEM_SERVER_MIRROR=01 is off",
         {"{port}"},
         {{"DARTEM_SERVER_MIRROR", "01"}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"DARTEM_SERVER_MIRROR='1 ' is off",
         {"{port}"},
         {{"DARTEM_SERVER_MIRROR", "1 "}},
         "127.0.0.1:{port}",
         "127.0.0.1"},
        {"bind host composed with the port",
         {},
         {{"DARTEM_MP_PORT", "{port}"}, {"DARTEM_MP_BIND", "127.0.0.3"}},
         "127.0.0.3:{port}",
         "127.0.0.3"},
        {"bind text with a port is verbatim",
         {"{other}"},
         {{"DARTEM_MP_BIND", " 127.0.0.4:{port} "}},
         "127.0.0.4:{port}",
         "127.0.0.4"},
        {"a host name is looked up",
         {},
         {{"DARTEM_MP_BIND", "localhost:{port}"}},
         "localhost:{port}",
         "localhost"},
    };
    for (const StartupCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::uint16_t port = find_free_port();
        const std::uint16_t other = find_free_port();
        // Plain ServerOptions, since game_server_options is given a port for the server, and where
        // the port comes from is what is tested here.
        ServerOptions options;
        for (const std::string& argument : test.arguments) {
            options.arguments.push_back(fill(argument, port, other));
        }
        for (const auto& [name, value] : test.environment) {
            options.environment[name] = fill(value, port, other);
        }
        // Not part of any case; a free port of its own keeps the web panel from being the reason a
        // start fails.
        options.environment["DARTEM_MP_WEB_PORT"] = std::to_string(find_free_port(PortUse::Tcp));
        // Kept in a variable so that the server is still there when the Ping is sent; it goes at
        // the end of the round, before the next case starts.
        auto server = start_game_server(options, fill(test.bind_address, port, other), test.mirror);
        expect_pong(test.server_ip, port);
    }
}

// Bracketed with its port, or an IPv6 address alone, which takes the game port.
TEST(GameStartup, BindsIpv6) {
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "::1 alone" : "[::1] with a port");
        const std::uint16_t port = find_free_port();
        ServerOptions options = game_server_options(port);
        // Both forms have to give the same start-up line: with port 40001, "::1" and "[::1]:40001"
        // are both announced as "[::1]:40001".
        options.environment["DARTEM_MP_BIND"] = alone ? "::1" : "[::1]:" + std::to_string(port);
        // Started directly and not through start_game_server, because a missing start-up line may
        // here mean a machine without IPv6, which is a skip and not a failure.
        ServerProcess server(options);
        // Accepts any line, so the first one printed is what gets compared below; nothing may come
        // before the listening line.
        const auto line = server.wait_for_line(
            Stream::Out, [](std::string_view) { return true; }, STARTUP_TIMEOUT);
        // Only the first case may find no IPv6 loopback; the second binds where the first did.
        if (!alone && line == std::nullopt && !server.lines(Stream::Err).empty() &&
            server.lines(Stream::Err).front().starts_with("Error: ")) {
            // Leaves the whole test, so the second form is not tried either.
            GTEST_SKIP() << "no IPv6 loopback here: " << server.lines(Stream::Err).front();
        }
        EXPECT_EQ(line, listening_line("[::1]:" + std::to_string(port)));
        expect_pong("::1", port);
    }
}

// One bind text that cannot be used, with the only line the server may print about it.
struct FailureCase {
    std::string name;
    std::string bind;  // DARTEM_MP_BIND
    std::string error_line;
};

TEST(GameStartup, ABindFailurePrintsErrorAndExitsWithOne) {
    // 70000 is above 65535, the highest port; -1 is below zero; after "localhost:" the port is
    // empty. All three get the same message.
    const std::vector<FailureCase> cases = {
        {"port out of range", "127.0.0.1:70000", "Error: invalid port value"},
        {"negative port", "127.0.0.1:-1", "Error: invalid port value"},
        {"host name with a bare colon", "localhost:", "Error: invalid port value"},
    };
    for (const FailureCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The game port itself is usable, so the bind text set below is the only thing wrong.
        ServerOptions options = game_server_options(find_free_port());
        options.environment["DARTEM_MP_BIND"] = test.bind;
        ServerProcess server(options);
        EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
        // The whole of stderr is compared, so a second line would fail as well. Empty stdout shows
        // that no start-up line was printed before the error.
        EXPECT_EQ(server.lines(Stream::Err), std::vector<std::string>{test.error_line});
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
    }
}

TEST(GameStartup, APortInUseIsABindFailure) {
    const std::uint16_t port = find_free_port();
    // Held for the whole test, since the port has to stay taken while the second server tries it.
    auto first = start_game_server(game_server_options(port), "127.0.0.1:" + std::to_string(port));

    ServerProcess second(game_server_options(port));
    EXPECT_EQ(second.wait_for_exit(STARTUP_TIMEOUT), 1);
    // Guards the [0] below, and wants the error to be one line.
    ASSERT_EQ(second.lines(Stream::Err).size(), 1u);
    // 98 is Linux's number for EADDRINUSE, so this text holds for Linux only.
    EXPECT_EQ(second.lines(Stream::Err)[0], "Error: Address already in use (os error 98)");
    EXPECT_EQ(second.lines(Stream::Out), std::vector<std::string>{});
}

// A moderators' hourly number of bans that cannot be used stops the start before anything binds.
TEST(GameStartup, AnUnusableModeratorBansPerHourPrintsErrorAndExitsWithOne) {
    // 0 and 10001 are the first values outside the range from 1 to 10000, one at each end; "many"
    // is no number at all.
    for (const std::string value : {"0", "many", "10001"}) {
        SCOPED_TRACE(value);
        ServerOptions options = game_server_options(find_free_port());
        options.environment["DARTEM_MODERATOR_BANS_PER_HOUR"] = value;
        ServerProcess server(options);
        EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
        EXPECT_EQ(server.lines(Stream::Err),
                  std::vector<std::string>{"Error: DARTEM_MODERATOR_BANS_PER_HOUR: \"" + value +
                                           "\" is not a number of bans; expected a whole number "
                                           "from 1 to 10000"});
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
    }
}

// A trusted proxy that cannot be read stops the start: left out, everyone behind it would be one
// client; its entry is named as written.
TEST(GameStartup, AnUnreadableTrustedProxyPrintsErrorAndExitsWithOne) {
    for (const std::string entry : {"proxy.local", "10.0.0.1/8", "127.0.0.1:80"}) {
        SCOPED_TRACE(entry);
        ServerOptions options = game_server_options(find_free_port());
        // The bad entry follows a good one: a usable first entry must not let the list through,
        // and the error has to quote the bad entry alone, without the blank before it.
        options.environment["DARTEM_WEB_TRUSTED_PROXIES"] = "127.0.0.1, " + entry;
        ServerProcess server(options);
        EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
        EXPECT_EQ(server.lines(Stream::Err),
                  std::vector<std::string>{"Error: DARTEM_WEB_TRUSTED_PROXIES: \"" + entry +
                                           "\" is not an IP address or network; expected "
                                           "comma-separated addresses or networks with their "
                                           "host bits zero, such as 127.0.0.1 or 10.0.0.0/8"});
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
    }
}

// A private switch that cannot be used stops the start, so a server meant to be private never
// opens to everyone.
TEST(GameStartup, AnUnusablePrivateSwitchPrintsErrorAndExitsWithOne) {
    // The text has to be exactly 1 or 0, so "01" is refused although it reads as the number one.
    // DARTEM_SERVER_MIRROR is treated differently: there "01" simply leaves the mode off and the
    // server starts.
    for (const std::string value : {"yes", "true", "01", "2"}) {
        SCOPED_TRACE(value);
        ServerOptions options = game_server_options(find_free_port());
        options.environment["DARTEM_PRIVATE"] = value;
        ServerProcess server(options);
        EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
        EXPECT_EQ(server.lines(Stream::Err),
                  std::vector<std::string>{"Error: DARTEM_PRIVATE: \"" + value +
                                           "\" is not a switch; expected 1 (only the allowed "
                                           "players join) or 0"});
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace dartem::e2e
