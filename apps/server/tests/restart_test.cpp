/*
 * Plays restarts through the game's periodic tasks at chosen moments and checks what the player
 * reads in chat and when the stop begins. The restart plan lives in the shared control state,
 * which the tests change under its lock between runs, much as the panel would. The game remembers
 * between runs what it has announced, so each test moves forward in time.
 */
#include "game/restart.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "game/stop.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sent;

// A single warning, one minute ahead, in place of the default list, so each restart has just one
// moment at which a warning is due.
GameSettings warned_a_minute_ahead() {
    GameSettings settings;
    settings.restart_warnings = {1};
    return settings;
}

// The game starts at wall time 0 in UTC, so a daily 00:02 comes 120 s after the start.
class RestartTest : public testing::GameTest {
  protected:
    RestartTest() : GameTest(warned_a_minute_ahead()) {
        control.with_lock([](control::ControlState& state) {
            state.restart.daily = {{0, 2}};
            state.restart.utc_offset_at = [](std::int64_t) -> std::int64_t { return 0; };
        });
    }
    // A periodic run at `since_start`, the player kept from timing out; what it was sent.
    std::vector<std::string> run_at(std::chrono::seconds since_start) {
        // Without this the long jumps between runs could drop the player for silence, and nobody
        // would be left to receive the chat.
        for (auto& [peer, player] : game.players)
            player.last_seen = at(since_start);
        run_periodic_tasks(game, at(since_start));
        std::vector<std::string> chat;
        // Takes what was sent since the last call and keeps only the chat lines, so other traffic
        // doesn't disturb the comparison.
        for (const std::string& line : sink.take()) {
            if (line.find("Chat") != std::string::npos) chat.push_back(line);
        }
        return chat;
    }
    // Builds the expected line the way the game sends it: chat from id 0 under the name SERVER,
    // addressed to the one player.
    std::string told(std::string text) { return sent(a, net::Chat{0, "SERVER", std::move(text)}); }

    const sys::SocketAddress a = address("127.0.0.2", 1);
};

TEST_F(RestartTest, AScheduledRestartIsWarnedThenBeginsTheStopWithItsStatus) {
    admit(a, "ala", at(0s));
    // For a restart at 120 s the warning is due at 60 s. Nothing may come a second early, and the
    // run at 119 s must not repeat it.
    EXPECT_EQ(run_at(59s), std::vector<std::string>{});
    EXPECT_EQ(run_at(60s), std::vector<std::string>{told("Restart serwera za 1 minutę")});
    EXPECT_EQ(run_at(119s), std::vector<std::string>{});
    EXPECT_FALSE(game.stop.has_value());
    EXPECT_EQ(run_at(120s), std::vector<std::string>{told("Restart serwera teraz")});
    ASSERT_TRUE(game.stop.has_value());
    EXPECT_EQ(game.stop->reason, "zaplanowany restart");
    EXPECT_EQ(game.stop->exit_status, RESTART_EXIT_STATUS);
    // Pins the number itself; the line above would still pass if the constant changed.
    EXPECT_EQ(RESTART_EXIT_STATUS, 75);
    // The stop's last periodic run says nothing more of it.
    EXPECT_EQ(run_at(121s), std::vector<std::string>{});
}

TEST_F(RestartTest, AnAskedRestartComesFirstAndACancelledOneIsCalledOff) {
    admit(a, "ala", at(0s));
    control.with_lock([](control::ControlState& state) {
        // Due at 90 s, ahead of the daily one at 120 s, so its warning falls at 30 s and carries
        // the reason.
        state.restart.asked = control::AskedRestart{90, "aktualizacja", "ola"};
    });
    EXPECT_EQ(run_at(30s),
              std::vector<std::string>{told("Restart serwera za 1 minutę: aktualizacja")});
    control.with_lock([](control::ControlState& state) { state.restart.asked.reset(); });
    // The cancellation is announced because players had already been warned of this restart.
    EXPECT_EQ(run_at(31s), std::vector<std::string>{told("Restart serwera odwołany")});
    // The daily one is back as the next, and its own warning comes at its time.
    EXPECT_EQ(run_at(60s), std::vector<std::string>{told("Restart serwera za 1 minutę")});
    EXPECT_FALSE(game.stop.has_value());

    control.with_lock([](control::ControlState& state) {
        // The warning for a restart at 100 s was due at 40 s, before it was asked, so the run at
        // 100 s announces the restart itself and no late warning.
        state.restart.asked = control::AskedRestart{100, "pilne", "ola"};
    });
    EXPECT_EQ(run_at(100s), std::vector<std::string>{told("Restart serwera teraz: pilne")});
    ASSERT_TRUE(game.stop.has_value());
    EXPECT_EQ(game.stop->reason, "restart: pilne");
    EXPECT_EQ(game.stop->exit_status, 75);
}

TEST_F(RestartTest, ASkippedDailyRestartIsNotCarriedOut) {
    admit(a, "ala", at(0s));
    // Covers the restart at 120 s itself, so the next one is a day later, at 86520 s. Neither the
    // warning at 60 s nor the stop at 120 s may happen, and nothing is called off, since nothing
    // was announced.
    control.with_lock([](control::ControlState& state) { state.restart.skipped_through = 120; });
    EXPECT_EQ(run_at(60s), std::vector<std::string>{});
    EXPECT_EQ(run_at(120s), std::vector<std::string>{});
    EXPECT_FALSE(game.stop.has_value());
}

}  // namespace
}  // namespace dartem::game
