/*
 * Follows players through the game's table: joining, being numbered, staying alive, timing out and
 * being kicked. The tests hand messages to the game with a made-up time, so cooldowns and timeouts
 * pass without waiting. They then compare what was sent and logged and look into the table itself.
 * Taking the recorded messages or lines empties the recorder, so each check sees only what
 * happened since the last one.
 */
#include "game/players.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "game/ghost.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::GameTest;
using testing::sent;

class PlayersTest : public GameTest {};

class MirrorPlayersTest : public GameTest {
  protected:
    // The mode is given to the game at construction, which is why these tests need a fixture of
    // their own.
    MirrorPlayersTest() : GameTest(GameSettings{.mirror_mode = true}) {}
};

// The join goes through deliver and not admit, as its messages and log line are what is checked.
TEST_F(PlayersTest, AJoinIsWelcomedLoggedAndIntroducedBothWays) {
    const auto anna = address("127.0.0.2", 5000);
    const auto bert = address("127.0.0.3", 5001);
    // Set before the join, because the Welcome carries the world's values along with the player's
    // number.
    game.world = World{7, 30, 0xBEEF};
    admit(anna, "anna", at(0ms));

    EXPECT_TRUE(deliver(bert, net::Join{"bert"}, at(10ms)));
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{"[dartem-server] + player #2 'bert' from 127.0.0.3:5001"});
    // The order is part of the check: the newcomer is welcomed first, then the others hear of the
    // newcomer, then the newcomer hears of them.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(bert, net::Welcome{2, 7, 30, 0xBEEF}),
                               sent(anna, net::PlayerInfo{2, "bert"}),
                               sent(bert, net::PlayerInfo{1, "anna"}),
                           }));
    const Player& stored = *find_player(game.players, bert);
    EXPECT_EQ(stored.name, "bert");
    EXPECT_EQ(stored.last_seen, at(10ms));
    EXPECT_EQ(stored.rx_packets, 0u);
    EXPECT_FALSE(stored.state.has_value());
}

// A name is quoted in every line about its player: a quote or a backslash in it cannot end the
// quotes early and make the rest of the name read as the line's own address.
TEST_F(PlayersTest, ANameCannotCloseItsQuotesInTheJoinLeaveAndKickLines) {
    const auto forger = address("127.0.98.1", 44169);
    // The name imitates the end of a log line, with a quote, an address and a trailing backslash.
    // In the log each quote and backslash gets a backslash before it, which the C++ literals below
    // have to double again.
    const std::string name = "x' from 10.9.8.7:1234 '\\";
    EXPECT_TRUE(deliver(forger, net::Join{name}, at(0ms)));
    kick_player(game, 1, at(0ms));
    // A different address is used so that the cooldown of the first one does not refuse this join.
    // The player gets number 2 although number 1 is free again.
    EXPECT_TRUE(deliver(address("127.0.98.2", 1), net::Join{name}, at(0ms)));
    expire_players(game, at(5s));
    EXPECT_EQ(log.take_out(),
              (std::vector<std::string>{
                  "[dartem-server] + player #1 'x\\' from 10.9.8.7:1234 \\'\\\\' from "
                  "127.0.98.1:44169",
                  "[dartem-server] kicked player #1 'x\\' from 10.9.8.7:1234 \\'\\\\' "
                  "(127.0.98.1:44169)",
                  "[dartem-server] + player #2 'x\\' from 10.9.8.7:1234 \\'\\\\' from "
                  "127.0.98.2:1",
                  "[dartem-server] - player #2 'x\\' from 10.9.8.7:1234 \\'\\\\' timed out",
              }));
}

// The ghost is introduced to the newcomer like a player, under GHOST_ID, but only after the real
// ones.
TEST_F(MirrorPlayersTest, InMirrorModeTheNewcomerMeetsTheGhostLast) {
    const auto anna = address("127.0.0.2", 5000);
    const auto bert = address("127.0.0.3", 5001);
    admit(anna, "anna", at(0ms));
    EXPECT_TRUE(deliver(bert, net::Join{"bert"}, at(10ms)));
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(bert, net::Welcome{2, 12, 0, 0}),
                               sent(anna, net::PlayerInfo{2, "bert"}),
                               sent(bert, net::PlayerInfo{1, "anna"}),
                               sent(bert, net::PlayerInfo{GHOST_ID, "Mirror Ghost"}),
                           }));
}

TEST_F(PlayersTest, ARepeatedJoinOnlyRepeatsTheWelcome) {
    const auto anna = address("127.0.0.2", 5000);
    const auto bert = address("127.0.0.3", 5000);
    admit(anna, "anna", at(0ms));
    // Bert is there to notice a broadcast: had the repeated join been announced again, a message
    // to him would be in the sink.
    admit(bert, "bert", at(0ms));
    // Changed after the first welcome, so the repeated one must carry the current values and not
    // the earlier ones.
    game.world = World{23, 59, 9};

    // The result is false although an answer is sent, as nobody new was admitted. The old name
    // stays, but the join counts as a sign of life.
    EXPECT_FALSE(deliver(anna, net::Join{"renamed"}, at(3s)));
    EXPECT_EQ(sink.take(), std::vector<std::string>{sent(anna, net::Welcome{1, 23, 59, 9})});
    EXPECT_EQ(log.take_out(), std::vector<std::string>{});
    EXPECT_EQ(find_player(game.players, anna)->name, "anna");
    EXPECT_EQ(find_player(game.players, anna)->last_seen, at(3s));
}

TEST_F(PlayersTest, TheSeventeenthJoinIsDroppedUntilSomebodyLeaves) {
    for (std::uint16_t i = 0; i < MAX_PLAYERS; ++i) {
        // Each player has an address of its own, so that only the limit on the whole table is at
        // work and not the one per address.
        admit(address("127.0.1." + std::to_string(i + 1), 4000), "p", at(0ms));
    }
    const auto late = address("127.0.2.1", 4000);
    EXPECT_FALSE(deliver(late, net::Join{"late"}, at(1s)));
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
    EXPECT_EQ(game.players.size(), MAX_PLAYERS);

    // Everybody but one keeps talking; that one times out and frees a place.
    for (std::uint16_t i = 1; i < MAX_PLAYERS; ++i) {
        // The loop starts at 1, so the player of round 0 was last heard at 0 s and is the only one
        // to reach five silent seconds at 5 s.
        deliver(address("127.0.1." + std::to_string(i + 1), 4000), net::Ping{1}, at(4s));
    }
    expire_players(game, at(5s));
    EXPECT_EQ(game.players.size(), MAX_PLAYERS - 1);
    sink.take();
    EXPECT_TRUE(deliver(late, net::Join{"late"}, at(5s)));
}

TEST_F(PlayersTest, JoinsFromOneAddressWaitASecondAndAreLimitedToTwo) {
    struct Attempt {
        std::string name;
        sys::SocketAddress from;
        std::chrono::milliseconds when;
        bool admitted;
    };
    // The second attempt comes 1 ms too early. The third succeeds exactly 1000 ms after the first.
    // By the last one the cooldown from 1000 ms has run out as well, so it is the limit of two
    // that refuses it.
    const std::vector<Attempt> attempts = {
        {"first from .2", address("127.0.0.2", 1), 0ms, true},
        {"second port within the second", address("127.0.0.2", 2), 999ms, false},
        // A join refused by the cooldown does not renew it.
        {"a second after the first", address("127.0.0.2", 2), 1000ms, true},
        {"another address is not held back", address("127.0.0.3", 1), 1000ms, true},
        {"a third from .2 is over the limit", address("127.0.0.2", 3), 2000ms, false},
    };
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        env.set("DARTEM_ALLOW_SAME_IP", std::nullopt);
        EXPECT_EQ(deliver(attempt.from, net::Join{"x"}, at(attempt.when)), attempt.admitted);
        // A refused join must leave no trace in the table either.
        EXPECT_EQ(find_player(game.players, attempt.from) != nullptr, attempt.admitted);
        // A refusal answers nothing.
        EXPECT_EQ(sink.take().empty(), !attempt.admitted);
    }
}

TEST_F(PlayersTest, AJoinRefusedByTheCountStillRenewsTheCooldown) {
    env.set("DARTEM_ALLOW_SAME_IP", std::nullopt);
    admit(address("127.0.0.2", 1), "a", at(0ms));
    admit(address("127.0.0.2", 2), "b", at(1000ms));
    EXPECT_FALSE(deliver(address("127.0.0.2", 3), net::Join{"c"}, at(2000ms)));
    // Leaves one player from this address, so the limit of two no longer stands in the way.
    kick_player(game, 1, at(2000ms));
    // The count would allow it now, but the refusal at 2 s renewed the cooldown.
    EXPECT_FALSE(deliver(address("127.0.0.2", 3), net::Join{"c"}, at(2999ms)));
    // One second after the refusal at 2000 ms. The one at 2999 ms came from the cooldown and did
    // not renew it, or this join would fail too.
    EXPECT_TRUE(deliver(address("127.0.0.2", 3), net::Join{"c"}, at(3000ms)));
}

TEST_F(PlayersTest, TheSameIpLimitIsFourInMirrorModeOrWhenAllowed) {
    struct Case {
        std::string name;
        bool mirror;
        std::optional<std::string> allow;
        std::size_t admitted;
    };
    // Only the exact text "1" raises the limit. Mirror mode raises it whatever the variable says,
    // as the "0" case shows.
    const std::vector<Case> cases = {
        {"default", false, std::nullopt, 2}, {"allowed", false, "1", 4},
        {"not exactly 1", false, "1 ", 2},   {"true is not 1", false, "true", 2},
        {"mirror mode", true, "0", 4},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        testing::RecordingSink fresh_sink;
        testing::RecordingLog fresh_log;
        dartem::testing::FakeEnv fresh_env;
        // Each case gets a new game with its own recorders and environment, since the mode is
        // fixed at construction. The fixture's deliver works on the fixture's game, so the
        // messages go through dispatch directly.
        Game fresh(fresh_sink, fresh_log, control, GameSettings{.mirror_mode = test.mirror}, START,
                   fresh_env);
        fresh_env.set("DARTEM_ALLOW_SAME_IP", test.allow);
        // Six attempts a second apart keep clear of the cooldown, even after a refusal that renews
        // it, so the number admitted shows the limit alone.
        for (std::uint16_t port = 1; port <= 6; ++port) {
            dispatch(fresh, net::Join{"x"}, address("127.0.0.2", port), at(port * 1s));
        }
        EXPECT_EQ(fresh.players.size(), test.admitted);
    }
}

TEST_F(PlayersTest, TheLimitIsReadAtEveryJoin) {
    env.set("DARTEM_ALLOW_SAME_IP", std::nullopt);
    admit(address("127.0.0.2", 1), "a", at(0s));
    admit(address("127.0.0.2", 2), "b", at(1s));
    // The cooldown is over at 2 s, so the limit of two refuses this join. It also renews the
    // cooldown, which is why the next attempt waits until 3 s.
    EXPECT_FALSE(deliver(address("127.0.0.2", 3), net::Join{"c"}, at(2s)));
    env.set("DARTEM_ALLOW_SAME_IP", "1");
    EXPECT_TRUE(deliver(address("127.0.0.2", 3), net::Join{"c"}, at(3s)));
}

TEST_F(PlayersTest, NumbersRiseSkipTheGhostAndNumbersInUseAndWrapToOne) {
    struct Case {
        std::string name;
        std::uint16_t next;
        std::vector<std::uint16_t> in_use;
        std::uint16_t expected;
        std::uint16_t next_after;
    };
    // With the counter at 98 and 98 in use, 99 is passed over as the ghost's number and 100 is
    // handed out, leaving the counter at 101. After 65535 the counter goes to 1, because 0 is not
    // given to a player.
    const std::vector<Case> cases = {
        {"first", 1, {}, 1, 2},
        {"after 98 comes 100", 99, {}, 100, 101},
        {"98 taken as well", 98, {98}, 100, 101},
        {"in use are passed over", 5, {5, 6}, 7, 8},
        {"65535 is handed out and wraps the counter", 65535, {}, 65535, 1},
        {"after 65535 comes 1", 65535, {65535}, 1, 2},
        {"0 is never a number", 0, {}, 1, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        game.players.clear();
        // Every case joins from the same address at 0 ms, so a join time left from the case before
        // would refuse it by the cooldown.
        game.join_times.clear();
        for (std::size_t i = 0; i < test.in_use.size(); ++i) {
            // Put straight into the table, so that the number can be chosen and the counter stays
            // untouched.
            Player player;
            player.id = test.in_use[i];
            game.players.emplace(address("127.0.3." + std::to_string(i + 1), 1), player);
        }
        game.next_player_id = test.next;
        const auto from = address("127.0.0.2", 9);
        // Must stop the test on failure, because the next line dereferences the player that was
        // found.
        ASSERT_TRUE(deliver(from, net::Join{"n"}, at(0ms)));
        EXPECT_EQ(find_player(game.players, from)->id, test.expected);
        EXPECT_EQ(game.next_player_id, test.next_after);
    }
}

TEST_F(PlayersTest, AFreedNumberIsNotHandedOutAgain) {
    for (int i = 1; i <= 5; ++i)
        admit(address("127.0.0." + std::to_string(i + 1), 1), "p", at(0ms));
    // Frees the highest number and one in the middle. Handing out the lowest free number would
    // give 3, and the highest in use plus one would give 5; the counter gives 6.
    kick_player(game, 5, at(0ms));
    kick_player(game, 3, at(0ms));
    EXPECT_EQ(admit(address("127.0.0.9", 1), "late", at(0ms)), 6);
}

TEST_F(PlayersTest, AQuietPlayerTimesOutAtFiveWholeSecondsAndTheOthersAreTold) {
    const auto quiet = address("127.0.0.2", 1);
    const auto talker = address("127.0.0.3", 1);
    const auto third = address("127.0.0.4", 1);
    admit(quiet, "quiet\x1b[2J", at(0ms));
    admit(talker, "talker", at(0ms));
    admit(third, "third", at(0ms));
    deliver(talker, net::Ping{1}, at(4s));
    deliver(third, net::Ping{1}, at(4s));
    // Throws away the answers to the pings, so that the next check sees only what the expiry
    // sends.
    sink.take();

    expire_players(game, at(4900ms));
    EXPECT_EQ(game.players.size(), 3u);
    EXPECT_EQ(sink.take(), std::vector<std::string>{});

    expire_players(game, at(5s));
    EXPECT_EQ(find_player(game.players, quiet), nullptr);
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{"[dartem-server] - player #1 'quiet\\u{1b}[2J' timed out"});
    auto left = sink.take();
    // The order in which the remaining players are told is not part of the check. The expected
    // list is written in sorted order to match.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{sent(talker, net::PlayerLeft{1}),
                                              sent(third, net::PlayerLeft{1})}));
}

TEST_F(PlayersTest, PlayersTimingOutTogetherAreToldOfThoseRemovedAfterThem) {
    const auto a = address("127.0.0.2", 1);
    const auto b = address("127.0.0.3", 1);
    admit(a, "a", at(0ms));
    admit(b, "b", at(0ms));
    expire_players(game, at(6s));
    EXPECT_TRUE(game.players.empty());
    // Whoever went first was announced to the other, who was still in the table.
    const auto left = sink.take();
    // Exactly one message: whoever is removed second has nobody left to tell. Which of the two
    // goes first is left open, so either is accepted.
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0] == sent(b, net::PlayerLeft{1}) || left[0] == sent(a, net::PlayerLeft{2}))
        << left[0];
    EXPECT_EQ(log.take_out().size(), 2u);
}

TEST_F(PlayersTest, AKickTellsTheKickedFirstRemovesLogsAndTellsTheRest) {
    const auto a = address("127.0.0.2", 1);
    const auto b = address("127.0.0.3", 2);
    admit(a, "a\nfake line", at(0ms));
    admit(b, "b", at(0ms));
    kick_player(game, 1, at(0ms));
    EXPECT_EQ(
        log.take_out(),
        std::vector<std::string>{"[dartem-server] kicked player #1 'a\\nfake line' (127.0.0.2:1)"});
    // The kicked player gets the chat line, Polish for "Kicked from the server", and no PlayerLeft
    // about itself.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(a, net::Chat{0, "SERVER", "Wyrzucono z serwera"}),
                               sent(b, net::PlayerLeft{1}),
                           }));
    EXPECT_EQ(find_player(game.players, a), nullptr);

    // Nobody has number 42, so the kick must do nothing at all: no line, no message, no removal.
    kick_player(game, 42, at(0ms));
    EXPECT_EQ(log.take_out(), std::vector<std::string>{});
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
    EXPECT_EQ(game.players.size(), 1u);
}

// A ping carries a value that comes back unchanged in the pong. Answering a stranger must not put
// that address into the table.
TEST_F(PlayersTest, APingIsAnsweredForAnyoneAndKeepsAPlayerAlive) {
    const auto stranger = address("127.0.0.9", 7);
    EXPECT_TRUE(deliver(stranger, net::Ping{0xDEADBEEF}, at(0ms)));
    EXPECT_EQ(sink.take(), std::vector<std::string>{sent(stranger, net::Pong{0xDEADBEEF})});
    EXPECT_TRUE(game.players.empty());

    const auto player = address("127.0.0.2", 1);
    admit(player, "p", at(0ms));
    EXPECT_TRUE(deliver(player, net::Ping{5}, at(4s)));
    // 8.9 s after the join but only 4.9 s after the ping, so the player survives only if the ping
    // renewed the time last seen.
    expire_players(game, at(8900ms));
    EXPECT_NE(find_player(game.players, player), nullptr);
}

// The three addresses share the IP address ::1 and port 4000 and differ only in scope or flow
// information, yet each must be a player of its own.
TEST_F(PlayersTest, PlayersAreKeyedByTheFullAddress) {
    sys::IpAddress ip = sys::parse_ipv6("::1").value();
    // Builds the address through the native structure, where the scope and the flow information
    // can be set directly.
    auto with_scope = [&](std::uint32_t scope, std::uint32_t flow) {
        sockaddr_in6 native{};
        native.sin6_family = AF_INET6;
        native.sin6_port = htons(4000);
        std::memcpy(&native.sin6_addr, ip.bytes.data(), 16);
        native.sin6_scope_id = scope;
        native.sin6_flowinfo = flow;
        return sys::SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&native),
                                               sizeof native)
            .value();
    };
    // Raises the limit per address to four, so that three joins from ::1 fit. They come a second
    // apart for the cooldown's sake.
    env.set("DARTEM_ALLOW_SAME_IP", "1");
    admit(with_scope(0, 0), "plain", at(0s));
    admit(with_scope(1, 0), "scoped", at(1s));
    admit(with_scope(0, 5), "flow", at(2s));
    EXPECT_EQ(game.players.size(), 3u);
    EXPECT_EQ(find_by_id(game.players, 2)->name, "scoped");
    EXPECT_EQ(find_by_id(game.players, 4), nullptr);
}

// Every address that joins leaves a join time; the periodic run forgets those older than the
// cooldown, and keeps the younger ones, which still refuse a join.
TEST_F(PlayersTest, ThePeriodicRunForgetsJoinTimesOlderThanTheCooldown) {
    // Joins at 0, 40, ... 1560 ms, each from a new address. Kicking each player at once keeps the
    // table from filling up, while the join time stays behind.
    for (int i = 0; i < 40; ++i) {
        const auto from = address("127.0.1." + std::to_string(i + 1), 5000);
        admit(from, "p", at(i * 40ms));
        kick_player(game, find_player(game.players, from)->id, at(i * 40ms));
    }
    EXPECT_EQ(game.join_times.size(), 40u);
    // At 2 s the joins from 1040 to 1560 ms are kept, rounds 26 to 39, which makes 14. The one at
    // exactly 1000 ms is a full second old and goes.
    run_periodic_tasks(game, at(2s));
    // Those after 1000 ms: less than a second before.
    EXPECT_EQ(game.join_times.size(), 14u);
    // The address of round 39 joined at 1560 ms, only 450 ms before, and is refused. That of round
    // 0 has been forgotten and may join again.
    EXPECT_FALSE(deliver(address("127.0.1.40", 5001), net::Join{"again"}, at(2010ms)));
    EXPECT_TRUE(deliver(address("127.0.1.1", 5001), net::Join{"again"}, at(2010ms)));
    // The join at 2010 ms is 990 ms old by now. The refused attempt did not renew the entry from
    // 1560 ms, so that one is dropped.
    run_periodic_tasks(game, at(3s));
    EXPECT_EQ(game.join_times.size(), 1u) << "only the join at 2010 ms is recent";
}

}  // namespace
}  // namespace dartem::game
