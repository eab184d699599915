/*
 * Runs the game's periodic step at chosen moments and checks what it sends, logs and publishes.
 * Admin requests go in through the shared control state, run_periodic_tasks takes them out and
 * applies them to the game, and the results show in the recording sink, in the log and in the
 * state that the panel reads. Time is passed in as an argument, so each timer can be tested right
 * at its edge without waiting. Within one run, time-outs come before the world broadcast and the
 * requests, and several tests depend on that order.
 */
#include "game/periodic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "game_fixture.hpp"
#include "webpanel/commands.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sample_state;
using testing::sent;
using testing::sorted;

// Players are numbered in the order of admission, so a test that admits `a` and then `b` can
// address them as 1 and 2; target 0 means everybody.
class PeriodicTest : public testing::GameTest {
  protected:
    // The request is added under the lock that the periodic run also uses, and it waits there
    // until the next run.
    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    // Returns a full copy made under the lock. A test can look at it freely, and later runs do not
    // change it.
    control::ControlState shown() {
        return control.with_lock([](const control::ControlState& state) { return state; });
    }
    // Marks everybody as heard from at `now`, so a run at that moment times nobody out and the
    // sink holds only the messages under test.
    void keep_alive(TimePoint now) {
        for (auto& [address, player] : game.players)
            player.last_seen = now;
    }

    const sys::SocketAddress a = address("127.0.0.2", 1);
    const sys::SocketAddress b = address("127.0.0.3", 1);
};

TEST_F(PeriodicTest, TheWorldIsBroadcastEveryTwoSecondsOnlyWhilePlayersArePresent) {
    // Empty for 3 s: nothing is sent and the timer is not reset ...
    run_periodic_tasks(game, at(3s));
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
    // ... so the run after the first join broadcasts at once.
    admit(a, "a", at(3s));
    // The world is set directly after the join, so these values can reach the player only through
    // the broadcast. The trailing 0 is the level, as the player has not sent a state yet.
    game.world = World{6, 45, 0x77};
    run_periodic_tasks(game, at(3s));
    EXPECT_EQ(sink.take(), std::vector<std::string>{sent(a, net::WorldState{6, 45, 0x77, 0})});

    // The last broadcast was at 3 s. 4999 ms is 1999 ms later and too early, while 5 s is exactly
    // 2000 ms and sends. The count then starts from 5 s: 6 s is too early and 7100 ms, 2100 ms
    // later, is due.
    const std::vector<std::pair<std::chrono::milliseconds, bool>> ticks = {
        {3100ms, false}, {4999ms, false}, {5s, true}, {6s, false}, {7100ms, true}};
    for (const auto& [when, broadcast] : ticks) {
        SCOPED_TRACE(when.count());
        keep_alive(at(when));
        run_periodic_tasks(game, at(when));
        EXPECT_EQ(sink.take().size(), broadcast ? 1u : 0u);
    }
}

TEST_F(PeriodicTest, TheBroadcastLevelIsTheLargestStoredLevelCappedAtSix) {
    struct Case {
        std::string name;
        std::vector<std::optional<std::uint8_t>> levels;  // one per player; nothing: no state
        std::uint8_t expected;
    };
    // A player without a state counts as level 0 and does not hide another one's level. The cap
    // applies to what is sent: a stored 9 goes out as 6.
    const std::vector<Case> cases = {
        {"no state anywhere", {std::nullopt, std::nullopt}, 0},
        {"one state", {std::nullopt, 3}, 3},
        {"largest", {2, 5}, 5},
        {"capped", {2, 9}, 6},
    };
    std::chrono::seconds when = 0s;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The players are put straight into the table, which avoids join messages, the join
        // cooldown and the limit per address.
        game.players.clear();
        for (std::size_t i = 0; i < test.levels.size(); ++i) {
            Player player;
            player.id = static_cast<std::uint16_t>(i + 1);
            // `when` is raised by 2 s only after this loop, so this is the time of the coming run
            // and nobody looks idle in it.
            player.last_seen = at(when + 2s);
            if (test.levels[i]) {
                player.state = sample_state();
                player.state->level = *test.levels[i];
            }
            game.players.emplace(address("127.0.0." + std::to_string(i + 2), 1), player);
        }
        // The runs fall at 2, 4 and 6 s and so on, which makes a broadcast due in every row.
        when += 2s;
        run_periodic_tasks(game, at(when));
        // Both players must get the same level, including the one whose own level is lower.
        // Sorting takes the order of the player table out of the comparison.
        EXPECT_EQ(
            sorted(sink.take()),
            sorted({sent(address("127.0.0.2", 1), net::WorldState{12, 0, 0, test.expected}),
                    sent(address("127.0.0.3", 1), net::WorldState{12, 0, 0, test.expected})}));
    }
}

TEST_F(PeriodicTest, TheSnapshotIsReplacedEveryTwoHundredMilliseconds) {
    admit(a, "a", at(0ms));
    admit(b, "b", at(0ms));
    net::PlayerState state = sample_state();
    state.seat = 2;
    state.veh_hash = 0xCAFE;
    // This is the one packet after the joins, and it explains the packet counts below: 1 for `b`
    // and 0 for `a`, since a join is not counted.
    deliver(b, state, at(10ms));

    run_periodic_tasks(game, at(199ms));
    EXPECT_TRUE(shown().players.empty()) << "not due before 200 ms";

    run_periodic_tasks(game, at(200ms));
    auto players = shown().players;
    ASSERT_EQ(players.size(), 2u);
    // Sorting by number puts `a` first and `b` second, whatever order the table was copied in.
    std::sort(players.begin(), players.end(),
              [](const auto& x, const auto& y) { return x.id < y.id; });
    // This player has sent no state, yet the snapshot still carries one: health 200, seat -128,
    // and zeros for the position and the vehicle. A reader need not handle a missing state.
    const control::PlayerSnapshot& fresh = players[0];
    EXPECT_EQ(fresh.id, 1);
    EXPECT_EQ(fresh.name, "a");
    EXPECT_EQ(fresh.addr, "127.0.0.2:1");
    EXPECT_EQ(fresh.rx_packets, 0u);
    EXPECT_EQ(fresh.state.hp, 200);
    EXPECT_EQ(fresh.state.seat, -128);
    EXPECT_EQ(fresh.state.pos, (net::Vec3{}));
    EXPECT_EQ(fresh.state.veh_hash, 0u);
    // Once a state has arrived, its values are passed on unchanged.
    const control::PlayerSnapshot& moving = players[1];
    EXPECT_EQ(moving.rx_packets, 1u);
    EXPECT_EQ(moving.state.pos, state.pos);
    EXPECT_EQ(moving.state.vel, state.vel);
    EXPECT_EQ(moving.state.heading, state.heading);
    EXPECT_EQ(moving.state.ped_hash, state.ped_hash);
    EXPECT_EQ(moving.state.veh_hash, 0xCAFEu);
    EXPECT_EQ(moving.state.weapon_hash, state.weapon_hash);
    EXPECT_EQ(moving.state.seat, 2);
    EXPECT_EQ(moving.state.move_state, state.move_state);
    EXPECT_EQ(moving.state.hp, state.hp);
    EXPECT_EQ(moving.state.veh_flags, state.veh_flags);

    // A newcomer shows only at the next replacement, 200 ms after the last.
    admit(address("127.0.0.4", 1), "c", at(250ms));
    run_periodic_tasks(game, at(399ms));
    EXPECT_EQ(shown().players.size(), 2u);
    run_periodic_tasks(game, at(400ms));
    EXPECT_EQ(shown().players.size(), 3u);
}

TEST_F(PeriodicTest, TheWorldFieldsFollowTheWorldAtEveryRun) {
    game.world = World{3, 4, 5};
    // At 1 ms the player snapshot is not due yet, but the world fields are written all the same:
    // they do not wait for its timer.
    run_periodic_tasks(game, at(1ms));
    const auto state = shown();
    EXPECT_EQ(state.world_hour, 3);
    EXPECT_EQ(state.world_minute, 4);
    EXPECT_EQ(state.world_weather, 5u);
}

TEST_F(PeriodicTest, RequestsAreCarriedOutInQueueOrderWithTheirRecipients) {
    admit(a, "a", at(0ms));
    admit(b, "b", at(0ms));
    queue(control::ActionRequest{"heal", 2});
    queue(control::ActionRequest{"everyone", 0});
    queue(control::ImpactRequest{5000, 0xAB, 300, 1});  // as queued: no clamping here
    queue(control::ActionRequest{"gone", 42});
    queue(control::ChatRequest{"hello"});
    queue(control::WorldRequest{0x99, 20, 15});
    // The kick sits in the middle of the queue to show that it takes effect at once: later
    // requests no longer reach player 1, and earlier ones still do.
    queue(control::KickRequest{1});
    queue(control::ImpactRequest{10, 1, -1, 0});  // after the kick: only b is left
    // 100 ms is before the first snapshot and the first broadcast, so everything in the sink comes
    // from the requests.
    run_periodic_tasks(game, at(100ms));

    // b's share shows the order; a's share ends with the kick.
    std::vector<std::string> to_a;
    // The order among recipients of one message is not fixed, so the lines are split by player and
    // the order is checked within each share.
    std::vector<std::string> to_b;
    for (const std::string& line : sink.take()) {
        (line.starts_with("127.0.0.2") ? to_a : to_b).push_back(line);
    }
    EXPECT_EQ(to_b, (std::vector<std::string>{
                        sent(b, net::Action{2, "heal"}),
                        sent(b, net::Action{0, "everyone"}),
                        sent(b, net::Chat{0, "SERVER", "hello"}),
                        sent(b, net::WorldState{20, 15, 0x99, 0}),
                        sent(b, net::PlayerLeft{1}),
                        sent(b, net::Impact{0, 10, 1, -1}),
                    }));
    EXPECT_EQ(to_a, (std::vector<std::string>{
                        sent(a, net::Action{0, "everyone"}),
                        sent(a, net::Impact{1, 5000, 0xAB, 300}),
                        sent(a, net::Chat{0, "SERVER", "hello"}),
                        sent(a, net::WorldState{20, 15, 0x99, 0}),
                        sent(a, net::Chat{0, "SERVER", "Wyrzucono z serwera"}),
                    }));
    // A request left in the queue would be carried out again by the next run.
    EXPECT_TRUE(shown().pending_requests.empty());
    // A world request changes the game's own world as well as what is sent, so later broadcasts
    // repeat the new values.
    EXPECT_EQ(game.world.hour, 20);
    EXPECT_EQ(game.world.minute, 15);
    EXPECT_EQ(game.world.weather_hash, 0x99u);
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{"[dartem-server] kicked player #1 'a' (127.0.0.2:1)"});
}

TEST_F(PeriodicTest, EachRequestKindSendsWhatItSays) {
    admit(a, "a", at(0ms));
    admit(b, "b", at(0ms));
    struct Case {
        std::string name;
        control::AdminRequest request;
        std::vector<std::string> expected;
    };
    // The rows run one after another on the same game, so the kick that removes `b` has to stay
    // last. Hour 25 and minute 61 go out as they are, because a queued request is not checked for
    // range at this point.
    const std::vector<Case> cases = {
        {"action to one", control::ActionRequest{"heal", 2}, {sent(b, net::Action{2, "heal"})}},
        {"action to all",
         control::ActionRequest{"w:RAIN", 0},
         {sent(a, net::Action{0, "w:RAIN"}), sent(b, net::Action{0, "w:RAIN"})}},
        {"action to nobody", control::ActionRequest{"x", 42}, {}},
        {"impact as queued",
         control::ImpactRequest{5000, 0xAB, 300, 1},
         {sent(a, net::Impact{1, 5000, 0xAB, 300})}},
        {"impact to all",
         control::ImpactRequest{10, 1, -1, 0},
         {sent(a, net::Impact{0, 10, 1, -1}), sent(b, net::Impact{0, 10, 1, -1})}},
        {"chat",
         control::ChatRequest{"hi there"},
         {sent(a, net::Chat{0, "SERVER", "hi there"}),
          sent(b, net::Chat{0, "SERVER", "hi there"})}},
        {"world with level 0",
         control::WorldRequest{0x1234, 25, 61},
         {sent(a, net::WorldState{25, 61, 0x1234, 0}),
          sent(b, net::WorldState{25, 61, 0x1234, 0})}},
        {"kick of nobody", control::KickRequest{42}, {}},
        {"private chat",
         control::ChatRequest{"psst", 2},
         {sent(b, net::Chat{0, "SERVER", "psst"})}},
        {"private chat to nobody", control::ChatRequest{"psst", 42}, {}},
        {"warning",
         control::WarnRequest{1, "spam", "ola", 0},
         {sent(a, net::Chat{0, "SERVER", "Ostrzeżenie: spam"})}},
        {"warning to nobody", control::WarnRequest{42, "spam", "ola", 0}, {}},
        {"kick of nobody", control::KickRequest{42}, {}},
        {"kick",
         control::KickRequest{2, "AFK"},
         {sent(b, net::Chat{0, "SERVER", "Wyrzucono z serwera: AFK"}),
          sent(a, net::PlayerLeft{2})}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // All runs happen at 100 ms, so no timer comes due however many rows there are.
        keep_alive(at(100ms));
        queue(test.request);
        run_periodic_tasks(game, at(100ms));
        EXPECT_EQ(sorted(sink.take()), sorted(test.expected));
    }
}

// The world request still changes the world for whoever joins later, while the chat message has no
// recipients and leaves no trace.
TEST_F(PeriodicTest, RequestsAreCarriedOutWithNobodyConnected) {
    queue(control::WorldRequest{7, 1, 2});
    queue(control::ChatRequest{"anyone?"});
    run_periodic_tasks(game, at(100ms));
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
    EXPECT_EQ(game.world.hour, 1);
    EXPECT_EQ(game.world.minute, 2);
}

// A world request taken in a run, then a partial world command (weather only) right after it:
// the command must complete from the requested clock, not from the one before the request.
TEST_F(PeriodicTest, APartialWorldCommandAfterARunKeepsTheRequestJustTaken) {
    admit(a, "a", at(0ms));
    // The commands go through apply_world because that is where fields missing from the JSON are
    // filled in. A missing weather becomes 0 in the first command, and the second one names no
    // hour or minute.
    control.with_lock([](control::ControlState& state) {
        webpanel::apply_world(state, nlohmann::json{{"hour", 20}, {"minute", 30}});
    });
    run_periodic_tasks(game, at(100ms));
    const auto after_first = shown();
    // The shared state must already show the new clock after this run. If it were published before
    // the request was taken, it would still say 12:00, and the weather command would then set the
    // clock back.
    EXPECT_EQ(after_first.world_hour, 20);
    EXPECT_EQ(after_first.world_minute, 30);

    control.with_lock([](control::ControlState& state) {
        webpanel::apply_world(state, nlohmann::json{{"weather_hash", "0x55"}});
    });
    run_periodic_tasks(game, at(200ms));
    EXPECT_EQ(game.world.hour, 20);
    EXPECT_EQ(game.world.minute, 30);
    EXPECT_EQ(game.world.weather_hash, 0x55u);
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(a, net::WorldState{20, 30, 0, 0}),
                               sent(a, net::WorldState{20, 30, 0x55, 0}),
                           }));
}

TEST_F(PeriodicTest, TimeOutsComeFirst) {
    admit(a, "a", at(0ms));
    admit(b, "b", at(0ms));
    // Setting the time directly keeps `b` alive without a message that would add lines to the
    // sink. `a` was last heard at 0 ms and is idle for exactly 5 s.
    find_player(game.players, b)->last_seen = at(5s);
    // The number is valid when the request is queued but belongs to nobody once it is carried out,
    // so no action is sent.
    queue(control::ActionRequest{"to a", 1});
    run_periodic_tasks(game, at(5s));
    // a timed out before the broadcast and the request: b hears of it and gets the world only.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{sent(b, net::PlayerLeft{1}),
                                                     sent(b, net::WorldState{12, 0, 0, 0})}));
}

}  // namespace
}  // namespace dartem::game
