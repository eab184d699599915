/*
 * Delivers messages from fixed socket addresses to the game and compares what reaches the sink,
 * the log and the stored players with exact expectations. Expected traffic is built with sent(),
 * which gives the text form that sink.take() returns, so a check is a comparison of strings. Both
 * take() and take_out() hand over what has gathered and start afresh, so a check inside a loop
 * covers that round alone. Where the order between recipients is not at issue, both sides are
 * sorted first. A second fixture repeats the set-up with mirror mode on and looks at what comes
 * back to the sender.
 */
#include "game/relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game/ghost.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sample_state;
using testing::sent;
using testing::sorted;

// Three players: the sender and two others.
class RelayTest : public testing::GameTest {
  protected:
    using GameTest::GameTest;
    // The order of the calls fixes the numbers: the sender gets 1, other 2 and third 3. The tests
    // write these as literals, for example PlayerInfo{1, "sender"} or an Impact with target 2, so
    // swapping two calls would break them.
    void SetUp() override {
        sender_id = admit(sender, "sender", at(0ms));
        admit(other, "other", at(0ms));
        admit(third, "third", at(0ms));
    }

    // Works on a copy, so the caller keeps the state as it was sent and can compare both. The
    // player number is the one field the relay is expected to change.
    net::PlayerState stamped(net::PlayerState state, std::uint16_t id) {
        state.player_id = id;
        return state;
    }

    const sys::SocketAddress sender = address("127.0.0.2", 1000);
    const sys::SocketAddress other = address("127.0.0.3", 1000);
    const sys::SocketAddress third = address("127.0.0.4", 1000);
    std::uint16_t sender_id = 0;
};

class MirrorRelayTest : public RelayTest {
  protected:
    // The setting goes through the inherited constructor, so it is in force before SetUp admits
    // the players.
    MirrorRelayTest() : RelayTest(GameSettings{.mirror_mode = true}) {}
};

TEST_F(RelayTest, AStateIsStampedStoredAndRelayedToTheOthers) {
    net::PlayerState claimed = sample_state();
    claimed.player_id = 7;  // somebody else's number
    EXPECT_TRUE(deliver(sender, claimed, at(1s)));
    // The claimed 7 must give way to the number the address was admitted under, 1; every other
    // field must arrive as sent.
    const net::PlayerState expected = stamped(claimed, sender_id);

    const Player& player = *find_player(game.players, sender);
    EXPECT_EQ(player.state, expected);
    EXPECT_EQ(player.rx_packets, 1u);
    // The time of the delivery replaces the 0ms of the admission.
    EXPECT_EQ(player.last_seen, at(1s));
    // A first state also announces the name, so two recipients with two lines each make four, and
    // none goes to the sender. Sorting hides the order within one recipient, which the next test
    // checks.
    EXPECT_EQ(sorted(sink.take()), sorted({
                                       sent(other, net::PlayerInfo{1, "sender"}),
                                       sent(third, net::PlayerInfo{1, "sender"}),
                                       sent(other, expected),
                                       sent(third, expected),
                                   }));
}

// Over 120 states the lists and the name go out at n = 1, 60 and 120, and the log line is written
// at 1, 30, 60, 90 and 120, so both periods are seen to repeat.
TEST_F(RelayTest, TheFirstAndEverySixtiethStateReannounceTheFirstAndEveryThirtiethAreLogged) {
    // The lists are put on the player directly, so no list message of their own lands in the sink
    // before the first state.
    find_player(game.players, sender)->value_list = {1, 2, 3};
    find_player(game.players, sender)->pair_list = {{4, 5}};
    const net::PlayerState state = stamped(sample_state(), sender_id);
    const std::string state_line =
        "[dartem-server] #1 pos=(100.00, 200.00, 30.00) vel=(1.50, -2.25, 0.25) hdg=45.0 "
        "seat=-128 veh=0x0";
    // What `other` receives, in order, for the n-th state.
    const std::vector<std::string> reannounced = {
        sent(other, net::PlayerInfo{1, "sender"}),
        sent(other, net::ValueList{1, {1, 2, 3}}),
        sent(other, net::PairList{1, {{4, 5}}}),
        sent(other, state),
    };
    const std::vector<std::string> relayed = {sent(other, state)};
    for (std::uint64_t n = 1; n <= 120; ++n) {
        SCOPED_TRACE(n);
        deliver(sender, sample_state(), at(1s));
        // Left unsorted on purpose: the name and the lists have to come before the state they
        // belong to.
        std::vector<std::string> to_other;
        for (const std::string& line : sink.take()) {
            // The third player receives lines too; without the filter they would mix with those of
            // other.
            if (line.starts_with("127.0.0.3")) to_other.push_back(line);
        }
        // The first state needs its own condition, since 1 % 60 and 1 % 30 are both 1.
        const bool announce = n == 1 || n % 60 == 0;
        const bool logged = n == 1 || n % 30 == 0;
        EXPECT_EQ(to_other, announce ? reannounced : relayed);
        // Emptied in every round, so a line written at an n that is not due fails right there,
        // against the empty vector.
        EXPECT_EQ(log.take_out(),
                  logged ? std::vector<std::string>{state_line} : std::vector<std::string>{});
    }
}

TEST_F(RelayTest, TheStateLineFormatsEveryNumberExactly) {
    struct Case {
        std::string name;
        net::PlayerState state;
        std::string line;
    };
    // Positions and speeds get two decimals and the heading one. Rounding may carry: 999.999
    // becomes 1000.00, and 359.96 becomes 360.0 without wrapping to 0. The hash uses all 64 bits,
    // to show that none of its 16 digits is lost.
    net::PlayerState driving = sample_state();
    driving.pos = {-1234.567f, 0.004f, 99999.5f};
    driving.vel = {-0.006f, 999.999f, 0.0f};
    driving.heading = 359.96f;
    driving.seat = -1;
    driving.veh_hash = 0xFEDCBA9876543210;
    // The low end: a heading of 0.04 rounds to 0.0, and a short hash prints as 0xab with no
    // padding.
    net::PlayerState seated = sample_state();
    seated.seat = 3;
    seated.veh_hash = 0xAB;
    seated.heading = 0.04f;
    const std::vector<Case> cases = {
        {"driving", driving,
         "[dartem-server] #1 pos=(-1234.57, 0.00, 99999.50) vel=(-0.01, 1000.00, 0.00) "
         "hdg=360.0 seat=-1 veh=0xfedcba9876543210"},
        {"seated", seated,
         "[dartem-server] #1 pos=(100.00, 200.00, 30.00) vel=(1.50, -2.25, 0.25) hdg=0.0 seat=3 "
         "veh=0xab"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Makes the delivery the 30th state, which is logged. It is set anew for each case, as the
        // one before has moved the count to 30 and the next state would be a silent 31st.
        find_player(game.players, sender)->rx_packets = 29;
        deliver(sender, test.state, at(1s));
        EXPECT_EQ(log.take_out(), std::vector<std::string>{test.line});
    }
}

TEST_F(RelayTest, MessagesFromStrangersAreDroppedWithoutPeriodicTasks) {
    const auto stranger = address("127.0.0.9", 1);
    // These are kinds that do something when an admitted player sends them, and the values are
    // acceptable ones. WorldState{1, 2, 3, 0} is within range, so nothing but the unknown address
    // can stop it.
    const std::vector<net::Message> messages = {
        sample_state(),
        net::WorldState{1, 2, 3, 0},
        net::Chat{0, "x", "hello"},
        net::Chat{0, "x", "/kill"},
        net::Impact{1, 10, 0, 0},
        net::PlayerAux{},
        net::ObjectBatch{},
        net::ValueList{0, {1}},
        net::PairList{0, {{1, 2}}},
    };
    for (const net::Message& message : messages) {
        SCOPED_TRACE(testing::describe(message));
        EXPECT_FALSE(deliver(stranger, message, at(1s)));
        EXPECT_EQ(sink.take(), std::vector<std::string>{});
        EXPECT_EQ(log.take_out(), std::vector<std::string>{});
    }
    // Still the starting hour; the world message above would have set it to 1.
    EXPECT_EQ(game.world.hour, 12);
}

TEST_F(RelayTest, ServerKindsAreIgnoredButThePeriodicTasksRun) {
    const std::vector<net::Message> messages = {
        net::Welcome{1, 2, 3, 4}, net::PlayerLeft{2},       net::Pong{3},
        net::Action{1, "kill"},   net::PlayerInfo{1, "me"},
    };
    // The result is true even though nothing is done, since the sender is admitted; a stranger
    // gets false. Delivery at 2s makes a wrongly updated last_seen differ from the 0ms of the
    // admission.
    for (const net::Message& message : messages) {
        SCOPED_TRACE(testing::describe(message));
        EXPECT_TRUE(deliver(sender, message, at(2s)));
        EXPECT_EQ(sink.take(), std::vector<std::string>{});
        // Ignored without touching: the player's silence still counts.
        EXPECT_EQ(find_player(game.players, sender)->last_seen, at(0ms));
    }
}

TEST_F(RelayTest, AWorldStateWithinRangeSetsTheWorldAndNothingIsSent) {
    struct Case {
        net::WorldState message;
        World expected;
    };
    // The order matters, because a refused message must leave what the first case set. A refusal
    // is whole: {0, 60, 0x2} has a valid hour, yet neither hour nor weather changes. The last case
    // shows that zeros are real values and not "unset".
    const std::vector<Case> cases = {
        {{23, 59, 0xABCD, 9}, {23, 59, 0xABCD}},
        {{24, 0, 0x1, 0}, {23, 59, 0xABCD}},
        {{0, 60, 0x2, 0}, {23, 59, 0xABCD}},
        {{0, 0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::describe(test.message));
        EXPECT_TRUE(deliver(sender, test.message, at(1s)));
        EXPECT_EQ(game.world.hour, test.expected.hour);
        EXPECT_EQ(game.world.minute, test.expected.minute);
        EXPECT_EQ(game.world.weather_hash, test.expected.weather_hash);
        EXPECT_EQ(sink.take(), std::vector<std::string>{});
        EXPECT_EQ(find_player(game.players, sender)->last_seen, at(1s));
    }
}

TEST_F(RelayTest, AChatLineGoesToEverybodyUnderTheRegisteredNameAndIsLoggedEscaped) {
    EXPECT_TRUE(
        deliver(sender, net::Chat{42, "impostor", "hi\tall\r\n\x7f\xc2\x85 \\ ok"}, at(1s)));
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{"[chat] sender: hi\\tall\\r\\n\\u{7f}\\u{85} \\ ok"});
    // Escaping is for the log alone: players receive the text byte for byte, and the sender gets a
    // copy too.
    const net::Chat expected{1, "sender", "hi\tall\r\n\x7f\xc2\x85 \\ ok"};
    EXPECT_EQ(sorted(sink.take()),
              sorted({sent(sender, expected), sent(other, expected), sent(third, expected)}));
}

TEST_F(RelayTest, AnImpactIsCheckedClampedAndSentToTheTargetOnly) {
    struct Case {
        std::string name;
        net::Impact impact;
        std::optional<net::Impact> forwarded;
    };
    // Damage is clamped into 0 to 1000, so 5000 becomes 1000 and -3 becomes 0. A bone outside -1
    // to 255 is not clamped but drops the message, as does a target that is the sender, 0, the
    // ghost or a number nobody holds.
    const std::vector<Case> cases = {
        {"plain", {2, 50, 0x1234, 7}, net::Impact{2, 50, 0x1234, 7}},
        {"damage above the cap", {2, 5000, 1, -1}, net::Impact{2, 1000, 1, -1}},
        {"negative damage", {3, -3, 1, 255}, net::Impact{3, 0, 1, 255}},
        {"at the cap", {3, 1000, 1, 0}, net::Impact{3, 1000, 1, 0}},
        {"bone 256", {2, 10, 1, 256}, std::nullopt},
        {"bone -2", {2, 10, 1, -2}, std::nullopt},
        {"self", {1, 10, 1, 0}, std::nullopt},
        {"everybody", {0, 10, 1, 0}, std::nullopt},
        {"the ghost", {GHOST_ID, 10, 1, 0}, std::nullopt},
        {"nobody has the number", {9, 10, 1, 0}, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A dropped impact returns false although the sender is admitted, unlike a world state out
        // of range, which returns true.
        EXPECT_EQ(deliver(sender, test.impact, at(1s)), test.forwarded.has_value());
        // For a dropped impact this falls back to third, which does no harm because the address is
        // then not used.
        const auto& target = test.impact.target_id == 2 ? other : third;
        EXPECT_EQ(sink.take(), test.forwarded
                                   ? std::vector<std::string>{sent(target, *test.forwarded)}
                                   : std::vector<std::string>{});
    }
}

TEST_F(RelayTest, AuxBatchesAndListsAreStampedAndRelayedAndListsKept) {
    net::PlayerAux aux{77, 1, 2, 0xFFFFFFFF, 3, 4, 5, 6, 7};
    net::ObjectRecord record{9, 0xAA, {1, 2, 3}, {0, 0, 1}, 90, true};
    // Each message claims number 77 and must come out with 1, the rest unchanged.
    const std::vector<std::pair<net::Message, net::Message>> cases = {
        {aux, net::PlayerAux{1, 1, 2, 0xFFFFFFFF, 3, 4, 5, 6, 7}},
        {net::ObjectBatch{77, {record, record}}, net::ObjectBatch{1, {record, record}}},
        {net::ValueList{77, {10, 20}}, net::ValueList{1, {10, 20}}},
        {net::PairList{77, {{1, 2}, {3, 4}}}, net::PairList{1, {{1, 2}, {3, 4}}}},
    };
    for (const auto& [message, relayed] : cases) {
        SCOPED_TRACE(testing::describe(message));
        EXPECT_TRUE(deliver(sender, message, at(1s)));
        EXPECT_EQ(sorted(sink.take()), sorted({sent(other, relayed), sent(third, relayed)}));
    }
    EXPECT_EQ(find_player(game.players, sender)->value_list, (std::vector<std::uint32_t>{10, 20}));
    EXPECT_EQ(find_player(game.players, sender)->pair_list,
              (std::vector<net::Pair>{{1, 2}, {3, 4}}));

    // An empty list replaces the stored one; it is not taken as "no change".
    deliver(sender, net::ValueList{0, {}}, at(1s));
    EXPECT_TRUE(find_player(game.players, sender)->value_list.empty());
}

TEST_F(MirrorRelayTest, InMirrorModeAuxAndListsComeBackAsTheGhostsButBatchesDoNot) {
    net::ObjectRecord record{9, 0xAA, {1, 2, 3}, {0, 0, 1}, 90, false};
    // The second member is the echo expected at the sender, with nullopt for none. An echo carries
    // GHOST_ID in place of the claimed 77.
    const std::vector<std::pair<net::Message, std::optional<net::Message>>> cases = {
        {net::PlayerAux{77, 1, 2, 3, 4, 5, 6, 7, 8},
         net::PlayerAux{GHOST_ID, 1, 2, 3, 4, 5, 6, 7, 8}},
        {net::ObjectBatch{77, {record}}, std::nullopt},
        {net::ValueList{77, {10, 20}}, net::ValueList{GHOST_ID, {10, 20}}},
        {net::PairList{77, {{1, 2}}}, net::PairList{GHOST_ID, {{1, 2}}}},
    };
    for (const auto& [message, echo] : cases) {
        SCOPED_TRACE(testing::describe(message));
        deliver(sender, message, at(1s));
        std::vector<std::string> to_sender;
        for (const std::string& line : sink.take()) {
            if (line.starts_with("127.0.0.2")) to_sender.push_back(line);
        }
        EXPECT_EQ(to_sender, echo ? std::vector<std::string>{sent(sender, *echo)}
                                  : std::vector<std::string>{});
    }
}

TEST_F(MirrorRelayTest, InMirrorModeEachStateIsAnsweredByOneGhostStateToTheSenderAlone) {
    // A count of 2 means the ghost jumps for the next two states.
    control.with_lock([](control::ControlState& state) { state.ghost.jump = 2; });
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        deliver(sender, sample_state(), at(1s));
        std::vector<std::string> to_sender;
        for (const std::string& line : sink.take()) {
            if (line.starts_with("127.0.0.2")) to_sender.push_back(line);
        }
        // Fresh settings equal the ones in force apart from the jump. The stored count runs 2, 1,
        // 0 before the three states, while the ghost state is expected to be computed with 1, 1,
        // 0: a flag and not the count.
        control::GhostSettings settings;
        settings.jump = static_cast<std::uint8_t>(n <= 2 ? 1 : 0);
        const net::PlayerState ghost =
            compute_ghost_state(stamped(sample_state(), sender_id), settings, 1s);
        EXPECT_EQ(to_sender, std::vector<std::string>{sent(sender, ghost)});
        EXPECT_EQ(ghost.player_id, GHOST_ID);
        // The default offset of 4, 4, 0 is added to the sample position 100, 200, 30. This literal
        // checks compute_ghost_state itself, which the comparison above uses on its expected side.
        EXPECT_EQ(ghost.pos, (net::Vec3{104, 204, 30}));
    }
    // The pulse was consumed under the lock, one step per state.
    EXPECT_EQ(
        control.with_lock([](const control::ControlState& state) { return state.ghost.jump; }), 0);
}

TEST_F(RelayTest, WithoutMirrorModeNoGhostStateIsSent) {
    deliver(sender, sample_state(), at(1s));
    // The other two do receive lines for this state, so the loop has something to look at.
    for (const std::string& line : sink.take())
        EXPECT_FALSE(line.starts_with("127.0.0.2")) << line;
}

}  // namespace
}  // namespace dartem::game
