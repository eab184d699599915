/*
 * Covers the start of the game server, from its settings to an open UDP socket and the lines it
 * logs. Arguments and environment are first reduced to a game port and a bind address that has its
 * port written in. That address is the text open_game_socket takes, and it returns either a socket
 * or an error with a reason. The socket tests use loopback with port 0, so the system picks a free
 * port and parallel runs don't collide.
 */
#include "game/startup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/settings.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using Words = std::vector<std::string_view>;

// The environment variables a case can set, where an empty member means unset. Designated
// initializers must follow the order of declaration, so mp_port has to be written before
// server_port.
struct Settings {
    std::optional<std::string> mirror = std::nullopt;
    std::optional<std::string> mp_port = std::nullopt;
    std::optional<std::string> server_port = std::nullopt;
    std::optional<std::string> bind = std::nullopt;
};

dartem::testing::FakeEnv environment_of(const Settings& settings) {
    dartem::testing::FakeEnv env;
    env.set("DARTEM_SERVER_MIRROR", settings.mirror);
    env.set("DARTEM_MP_PORT", settings.mp_port);
    env.set("DARTEM_SERVER_PORT", settings.server_port);
    env.set("DARTEM_MP_BIND", settings.bind);
    return env;
}

// The first of DARTEM_MP_PORT and DARTEM_SERVER_PORT that is not blank decides. If it is unusable,
// the other variable is not tried: "abc" with "9000" falls back to the port argument, or to 7777
// without one. A blank first variable does let the second one count.
TEST(GameSettings, ReadsTheMirrorSwitchThePortAndTheBindAddress) {
    struct Case {
        std::string name;
        Words arguments;
        Settings settings;
        bool mirror;
        std::uint16_t port;
        std::string bind_address;
    };
    // Only the first argument without a leading dash is considered as the port, so "abc" or an
    // empty string before "7001" gives the default. The mirror variable must be exactly "1",
    // without trimming, whereas ports and bind addresses are trimmed. A bare address starting with
    // "::" gets brackets before the port is added, since otherwise its last colon would read as
    // the port separator.
    const std::vector<Case> cases = {
        {"defaults", {}, {}, false, 7777, "127.0.0.1:7777"},
        {"port argument", {"7000"}, {}, false, 7000, "127.0.0.1:7000"},
        {"--mirror then port", {"--mirror", "7000"}, {}, true, 7000, "127.0.0.1:7000"},
        {"port then --mirror", {"7000", "--mirror"}, {}, true, 7000, "127.0.0.1:7000"},
        {"an option is skipped", {"-5"}, {}, false, 7777, "127.0.0.1:7777"},
        {"options before the port", {"-v", "--x", "7001"}, {}, false, 7001, "127.0.0.1:7001"},
        {"only the first positional counts", {"abc", "7001"}, {}, false, 7777, "127.0.0.1:7777"},
        {"an empty argument", {"", "7001"}, {}, false, 7777, "127.0.0.1:7777"},
        {"too large", {"70000"}, {}, false, 7777, "127.0.0.1:7777"},
        {"variable beats argument", {"7000"}, {.mp_port = "9000"}, false, 9000, "127.0.0.1:9000"},
        {"unusable first variable: command line",
         {"7000"},
         {.mp_port = "abc", .server_port = "9000"},
         false,
         7000,
         "127.0.0.1:7000"},
        {"unusable first variable, no argument",
         {},
         {.mp_port = "abc", .server_port = "9000"},
         false,
         7777,
         "127.0.0.1:7777"},
        {"blank first variable",
         {},
         {.mp_port = "   ", .server_port = " 9000 "},
         false,
         9000,
         "127.0.0.1:9000"},
        {"mirror variable 1", {}, {.mirror = "1"}, true, 7777, "127.0.0.1:7777"},
        {"mirror variable 01", {}, {.mirror = "01"}, false, 7777, "127.0.0.1:7777"},
        {"mirror variable '1 '", {}, {.mirror = "1 "}, false, 7777, "127.0.0.1:7777"},
        {"mirror variable true", {}, {.mirror = "true"}, false, 7777, "127.0.0.1:7777"},
        {"--mirror only exactly", {"--mirror=1", "-mirror"}, {}, false, 7777, "127.0.0.1:7777"},
        {"bind host", {}, {.bind = "0.0.0.0"}, false, 7777, "0.0.0.0:7777"},
        {"bind with port", {"7000"}, {.bind = "0.0.0.0:9000"}, false, 7000, "0.0.0.0:9000"},
        {"bind trimmed", {}, {.bind = "\u3000localhost "}, false, 7777, "localhost:7777"},
        {"bind blank", {}, {.bind = "  "}, false, 7777, "127.0.0.1:7777"},
        {"bind IPv6 alone", {"7000"}, {.bind = "::"}, false, 7000, "[::]:7000"},
        {"bind IPv6 loopback alone", {}, {.bind = " ::1 "}, false, 7777, "[::1]:7777"},
        {"bind IPv6 with its port", {}, {.bind = "[::1]:9000"}, false, 7777, "[::1]:9000"},
        {"bind IPv6-like text alone", {}, {.bind = "::x"}, false, 7777, "[::x]:7777"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The game part is held by value, so it outlives the temporary settings and environment,
        // which are gone after this statement.
        const GameSettings config =
            app::read_settings(test.arguments, environment_of(test.settings)).game;
        EXPECT_EQ(config.mirror_mode, test.mirror);
        EXPECT_EQ(config.game_port, test.port);
        EXPECT_EQ(config.bind_address, test.bind_address);
    }
}

// The address is printed as it stands in bind_address. With game_port 7777 and "localhost:9000",
// the line shows 9000.
TEST(StartupLine, NamesTheAddressAsComposedTheLimitAndMirrorMode) {
    EXPECT_EQ(startup_line({.game_port = 7777, .bind_address = "127.0.0.1:7777"}),
              "[dartem-server] listening on 127.0.0.1:7777 (max 16 players)");
    EXPECT_EQ(
        startup_line({.mirror_mode = true, .game_port = 7777, .bind_address = "localhost:9000"}),
        "[dartem-server] listening on localhost:9000 (max 16 players, MIRROR solo-test mode)");
}

TEST(OpenGameSocket, FailuresCarryTheReason) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"127.0.0.1:70000", "invalid port value"}, {"127.0.0.1:-1", "invalid port value"},
        {"127.0.0.1:", "invalid port value"},      {"::", "invalid port value"},
        {"127.0.0.1:0x10", "invalid port value"},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(text);
        auto opened = open_game_socket(text, 0);
        // Stops before std::get, which would throw if the variant held a socket.
        ASSERT_TRUE(std::holds_alternative<StartupError>(opened));
        EXPECT_EQ(std::get<StartupError>(opened).text, reason);
    }
}

// Nothing sends to this socket, so the receive can end only by its timeout, which must come back
// as an error that is_timeout recognises and not as an empty datagram.
TEST(OpenGameSocket, AReceiveTimesOutAfterTwoHundredMilliseconds) {
    auto opened = open_game_socket("127.0.0.1:0", 0);
    ASSERT_TRUE(std::holds_alternative<sys::UdpSocket>(opened));
    auto& socket = std::get<sys::UdpSocket>(opened);
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE);
    const auto started = std::chrono::steady_clock::now();
    const auto received = socket.receive_from(buffer);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(std::holds_alternative<sys::SystemError>(received));
    EXPECT_TRUE(sys::is_timeout(std::get<sys::SystemError>(received)));
    // The lower bound leaves 10 ms for timer rounding, and the upper one is wide enough for a busy
    // machine while still catching a receive that waits far too long.
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(ReceiveBufferLine, SaysWhatTheKernelGrantedAndWhatWasAsked) {
    // Zero leaves the system's default size in place, and the line then says so instead of naming
    // a requested size.
    for (const std::size_t asked : {std::size_t{0}, std::size_t{1024}}) {
        SCOPED_TRACE(asked);
        auto opened = open_game_socket("127.0.0.1:0", asked);
        ASSERT_TRUE(std::holds_alternative<sys::UdpSocket>(opened));
        const auto& socket = std::get<sys::UdpSocket>(opened);
        const std::size_t granted = std::get<std::size_t>(socket.receive_buffer());
        if (asked > 0) {
            // The request is in KiB and the granted size in bytes, so 1024 asks for at least
            // 1048576. The kernel may report more than was asked, as Linux does by doubling the
            // size, so equality would be too strict.
            EXPECT_GE(granted, asked * 1024);
        }
        // The expected text is built from the size read back from this socket, because the default
        // differs between systems.
        EXPECT_EQ(receive_buffer_line(socket, asked),
                  asked == 0
                      ? fmt::format("[dartem-server] receive buffer {} KiB, the system's "
                                    "default",
                                    granted / 1024)
                      : fmt::format("[dartem-server] receive buffer {} KiB (asked for {} KiB)",
                                    granted / 1024, asked));
    }
}

}  // namespace
}  // namespace dartem::game
