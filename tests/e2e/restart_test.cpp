// A restart asked on the panel, and one on the daily schedule, through the real binary: the
// connected player is warned in Polish, the server stops with the status the service units restart
// it on, and a supervisor that follows the units' rule (start again after any exit but 0) has it
// back, accepting players.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// The units' Restart=on-failure: any status but 0 starts the server again.
constexpr int RESTART_STATUS = 75;
// The restart is asked a minute ahead; its moment comes after that, however loaded the machine.
constexpr auto RESTART_WAIT = 90s;

std::uint16_t join(UdpClient& client, ServerProcess& server, const std::string& name) {
    client.send(net::Join{name});
    const auto welcome = client.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    EXPECT_TRUE(welcome.has_value());
    EXPECT_TRUE(
        server.wait_for_line_starting(Stream::Out, "[dartem-server] + player", REPLY_TIMEOUT));
    return welcome ? welcome->player_id : 0;
}

// The next server chat line, the player kept alive meanwhile (a silent one times out in 5 s).
std::optional<std::string> next_server_chat(UdpClient& client, std::uint16_t id,
                                            std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        net::PlayerState state;
        state.player_id = id;
        state.seat = -128;
        state.hp = 200;
        client.send(state);
        const auto message = client.receive(1s);
        if (!message) continue;
        if (const auto* chat = std::get_if<net::Chat>(&*message); chat && chat->player_id == 0) {
            return chat->text;
        }
    }
    return std::nullopt;
}

TEST(Restart, AnAskedRestartWarnsThePlayerStopsWithItsStatusAndTheSupervisorHasItBack) {
    const std::uint16_t port = find_free_port();
    const ServerOptions options = game_server_options(port);
    const auto web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment.at("DARTEM_MP_WEB_PORT")));
    const std::string bind_address = "127.0.0.1:" + std::to_string(port);

    std::vector<int> statuses;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::unique_ptr<ServerProcess> server = start_game_server(options, bind_address);
        ASSERT_TRUE(server->running());
        ASSERT_TRUE(server->wait_for_line_starting(
            Stream::Out, "[dartem-web] test panel running at", STARTUP_TIMEOUT));
        UdpClient player("127.0.0.2", port);
        const std::uint16_t id = join(player, *server, "ola");
        if (run == 0) {
            ASSERT_EQ(
                post_reply(web_port, "/api/restart", R"({"minutes":1,"reason":"aktualizacja"})"),
                OK_REPLY);
            EXPECT_EQ(next_server_chat(player, id, 10s),
                      "Restart serwera za 1 minutę: aktualizacja");
            EXPECT_EQ(next_server_chat(player, id, RESTART_WAIT),
                      "Restart serwera teraz: aktualizacja");
            EXPECT_EQ(next_server_chat(player, id, 10s),
                      "Serwer zostaje zatrzymany: restart: aktualizacja");
            EXPECT_TRUE(server->wait_for_line(
                Stream::Out,
                [](std::string_view line) {
                    return line == "[dartem-server] stopping: restart: aktualizacja";
                },
                10s));
        } else {
            // Back after the restart: a player joins as before, and nothing is asked any more.
            EXPECT_EQ(get_body(web_port, "/api/restart"),
                      R"({"next":null,"scheduled":null,"daily":[]})");
            ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
        }
        const auto status = server->wait_for_exit(30s);
        ASSERT_TRUE(status.has_value());
        statuses.push_back(*status);
        if (*status == 0) break;
    }
    EXPECT_EQ(statuses, (std::vector<int>{RESTART_STATUS, 0}));
}

// The host's clock is UTC here, and the daily time the whole minute a minute and a half on from
// now: 30 to 90 s away. Its one-minute warning is looked for only when it comes 10 s or more after
// the start, when the player has joined however slow the start; nearer, the first run may give it
// before the join.
TEST(Restart, AScheduledRestartWarnsThePlayerStopsWithItsStatusAndTheSupervisorHasItBack) {
    const std::uint16_t port = find_free_port();
    ServerOptions options = game_server_options(port);
    const std::time_t now = std::time(nullptr);
    const std::time_t at = now + 90;
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    options.environment["TZ"] = "UTC";
    options.environment["DARTEM_RESTART_AT"] = fmt::format("{:02}:{:02}", utc.tm_hour, utc.tm_min);
    options.environment["DARTEM_RESTART_WARNINGS"] = std::string("1");
    const bool warning_after_the_join = (at - at % 60) - now >= 70;
    const std::string bind_address = fmt::format("127.0.0.1:{}", port);

    std::vector<int> statuses;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const std::unique_ptr<ServerProcess> server = start_game_server(options, bind_address);
        ASSERT_TRUE(server->running());
        UdpClient player("127.0.0.2", port);
        const std::uint16_t id = join(player, *server, "ola");
        if (run == 0) {
            // The server's lines up to its moment: the warning, unless it came before the join.
            std::vector<std::string> told;
            while (told.empty() || told.back() != "Restart serwera teraz") {
                const auto line = next_server_chat(player, id, RESTART_WAIT);
                ASSERT_TRUE(line.has_value()) << "after " << told.size() << " lines";
                told.push_back(*line);
            }
            const std::vector<std::string> warned = {"Restart serwera za 1 minutę",
                                                     "Restart serwera teraz"};
            if (warning_after_the_join || told.size() == 2) {
                EXPECT_EQ(told, warned);
            } else {
                EXPECT_EQ(told, std::vector<std::string>{"Restart serwera teraz"});
            }
            EXPECT_EQ(next_server_chat(player, id, 10s),
                      "Serwer zostaje zatrzymany: zaplanowany restart");
        } else {
            // Today's time has passed: the next one is tomorrow's, and a SIGTERM ends the run.
            ASSERT_EQ(::kill(server->pid(), SIGTERM), 0);
        }
        const auto status = server->wait_for_exit(30s);
        ASSERT_TRUE(status.has_value());
        statuses.push_back(*status);
        if (*status == 0) break;
    }
    EXPECT_EQ(statuses, (std::vector<int>{RESTART_STATUS, 0}));
}

}  // namespace
}  // namespace dartem::e2e
