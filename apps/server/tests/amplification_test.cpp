#include "game/amplification.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

TEST(SendCredit, LastsFiveSecondsAndIsSpentOldestFirst) {
    SendCredit credit;
    credit.earn(0, 100);
    EXPECT_TRUE(credit.spend(0, 60));
    EXPECT_FALSE(credit.spend(0, 50)) << "only 40 left";
    EXPECT_EQ(credit.available(0), 40u) << "a refused spend takes nothing";
    EXPECT_EQ(credit.available(4), 40u);
    EXPECT_EQ(credit.available(5), 0u) << "earned five seconds ago";

    credit.earn(11, 10);
    credit.earn(13, 10);
    EXPECT_TRUE(credit.spend(13, 15));  // all of second 11's, then 5 of second 13's
    EXPECT_EQ(credit.available(15), 5u);
    EXPECT_EQ(credit.available(16), 5u) << "second 11 is gone, second 13 still counts";
    EXPECT_EQ(credit.available(18), 0u);

    // The ring reuses the bucket of five seconds before, not adding to it.
    credit.earn(20, 7);
    credit.earn(25, 3);
    EXPECT_EQ(credit.available(25), 3u);
}

TEST(JoinAllowance, PaysForAbout200MsOfAFullServersStatesBesidesTheIntroductions) {
    std::vector<std::uint8_t> state;
    net::encode_message(net::PlayerState{}, state);
    EXPECT_EQ(state.size(), PLAYER_STATE_DATAGRAM_BYTES);
    // 60 states a second from each of the others for 200 ms.
    EXPECT_GE(JOIN_ALLOWANCE_BYTES, 1024 + (MAX_PLAYERS - 1) * 60 / 5 * state.size());
}

TEST(StateReserve, IsAFifthOfTheLastSecondsStatesAndFadesWithinTwoSeconds) {
    StateReserve reserve;
    EXPECT_EQ(reserve.bytes(0), 0u);
    reserve.add(10, 400);
    reserve.add(10, 600);
    EXPECT_EQ(reserve.bytes(10), 200u);
    EXPECT_EQ(reserve.bytes(11), 200u) << "the second before counts";
    reserve.add(11, 100);
    EXPECT_EQ(reserve.bytes(11), 200u) << "the larger of the two";
    reserve.add(12, 2000);
    EXPECT_EQ(reserve.bytes(12), 400u);
    EXPECT_EQ(reserve.bytes(14), 0u);
    reserve.add(20, 50);
    EXPECT_EQ(reserve.bytes(20), 10u) << "a gap forgets the old seconds";
}

// A Join from a forged address, then players at play: what goes to that address.
class Amplification : public testing::GameTest {
  protected:
    using GameTest::GameTest;

    // As the loop does: the datagram's bytes count before it is handled.
    void receive(const sys::SocketAddress& from, const net::Message& message, TimePoint now) {
        std::vector<std::uint8_t> bytes;
        net::encode_message(message, bytes);
        received[from] += bytes.size();
        earn_send_credit(game, find_player(game.players, from), bytes.size(), now);
        deliver(from, message, now);
    }

    std::unordered_map<sys::SocketAddress, std::uint64_t, sys::SocketAddressHash> sent_bytes()
        const {
        std::unordered_map<sys::SocketAddress, std::uint64_t, sys::SocketAddressHash> totals;
        for (const auto& [to, bytes] : sink.datagrams)
            totals[to] += bytes.size();
        return totals;
    }

    std::size_t states_to(const sys::SocketAddress& to) const {
        std::size_t count = 0;
        for (const auto& [peer, bytes] : sink.datagrams) {
            const auto message = net::decode_message(bytes);
            if (peer == to && message && std::holds_alternative<net::PlayerState>(*message)) {
                ++count;
            }
        }
        return count;
    }

    std::size_t batches_to(const sys::SocketAddress& to) const {
        std::size_t count = 0;
        for (const auto& [peer, bytes] : sink.datagrams) {
            const auto message = net::decode_message(bytes);
            if (peer == to && message && std::holds_alternative<net::ObjectBatch>(*message)) {
                ++count;
            }
        }
        return count;
    }

    // The victim joins, then three players send 60 states a second for two seconds while the
    // victim's address pings once a second.
    void play() {
        receive(victim, net::Join{""}, at(0ms));
        const char* const names[] = {"p0", "p1", "p2"};
        for (std::size_t i = 0; i < players.size(); ++i)
            receive(players[i], net::Join{names[i]}, at(10ms));
        for (int tick = 0; tick < 120; ++tick) {
            const auto now = at(20ms + tick * 16667us);
            if (tick % 60 == 0) receive(victim, net::Ping{1}, now);
            for (const sys::SocketAddress& player : players)
                receive(player, testing::sample_state(), now);
        }
    }

    sys::SocketAddress victim = address("127.0.0.66", 5000);
    std::vector<sys::SocketAddress> players = {
        address("127.0.0.2", 5000), address("127.0.0.3", 5000), address("127.0.0.4", 5000)};
    std::unordered_map<sys::SocketAddress, std::uint64_t, sys::SocketAddressHash> received;
};

// DARTEM_MAX_AMPLIFICATION=4.
class LimitedAmplification : public Amplification {
  protected:
    LimitedAmplification() : Amplification(GameSettings{.max_amplification = 4}) {}
};

// Datagrams the limit left unsent, as the metrics count them.
std::uint64_t skipped_in(const Game& game) {
    return game.metrics.counters[control::Counter("dartem_amplification_skipped_total").index]
        .load();
}

TEST_F(Amplification, WithoutALimitAForgedJoinDrawsEveryState) {
    play();
    EXPECT_EQ(states_to(victim), 360u);
    EXPECT_GT(sent_bytes()[victim], 100 * received[victim]);
    EXPECT_EQ(skipped_in(game), 0u);
}

TEST_F(LimitedAmplification, ALimitHoldsTheForgedAddressToItsFactorAndSparesThePlayers) {
    play();
    const auto sent = sent_bytes();
    EXPECT_LE(sent.at(victim), JOIN_ALLOWANCE_BYTES + 4 * received[victim])
        << received[victim] << " bytes from the victim's address";
    // What the allowance and the factor do not pay for of the 360 states is not sent.
    const std::uint64_t paid_states =
        (JOIN_ALLOWANCE_BYTES + 4 * received[victim]) / PLAYER_STATE_DATAGRAM_BYTES;
    EXPECT_GE(skipped_in(game), 360u - paid_states);
    EXPECT_LE(states_to(victim), paid_states);
    for (const sys::SocketAddress& player : players) {
        SCOPED_TRACE(sys::to_text(player));
        EXPECT_EQ(states_to(player), 240u) << "a player lost states to the limit";
        EXPECT_LE(sent.at(player), JOIN_ALLOWANCE_BYTES + 4 * received[player]);
    }
}

// DARTEM_MAX_AMPLIFICATION=4, a low factor, so one player's bulk alone could use up what the
// others' states need.
class BulkBesideStates : public Amplification {
  protected:
    BulkBesideStates() : Amplification(GameSettings{.max_amplification = 4}) {}
};

// Four players at 60 Hz for three seconds, one of them also sending a 1,321-byte object batch ten
// times a second: every state still reaches every player, the batches get what credit is left.
TEST_F(BulkBesideStates, ObjectBatchesOfOnePlayerCostTheOthersNoState) {
    const sys::SocketAddress bulky = address("127.0.0.5", 5000);
    std::vector<sys::SocketAddress> all = players;
    all.push_back(bulky);
    for (std::size_t i = 0; i < all.size(); ++i)
        receive(all[i], net::Join{fmt::format("p{}", i)}, at(0ms));
    const net::ObjectBatch batch{0, std::vector<net::ObjectRecord>(32)};
    std::vector<std::uint8_t> encoded;
    net::encode_message(batch, encoded);
    ASSERT_EQ(encoded.size(), 1321u);
    constexpr int TICKS = 180;
    for (int tick = 0; tick < TICKS; ++tick) {
        const auto now = at(10ms + tick * 16667us);
        for (const sys::SocketAddress& player : all)
            receive(player, testing::sample_state(), now);
        if (tick % 6 == 0) receive(bulky, batch, now);
    }
    const auto sent = sent_bytes();
    for (const sys::SocketAddress& player : players) {
        SCOPED_TRACE(sys::to_text(player));
        EXPECT_EQ(states_to(player), 3u * TICKS) << "a player lost states to the batches";
        EXPECT_GT(batches_to(player), 0u) << "the batches got none of the credit left";
        EXPECT_LE(sent.at(player), JOIN_ALLOWANCE_BYTES + 4 * received[player]);
    }
    EXPECT_GT(skipped_in(game), 0u) << "the batches did not need more than the credit";
}

// DARTEM_MAX_AMPLIFICATION=32, as the packaged units set it.
class PackagedAmplification : public Amplification {
  protected:
    PackagedAmplification() : Amplification(GameSettings{.max_amplification = 32}) {}
};

// Fifteen players at 60 Hz, and a newcomer whose first state comes 150 ms after its join: the
// join allowance carries the others' states until the newcomer's own earn credit.
TEST_F(PackagedAmplification, ANewcomerToAFullServerLosesNoStateBeforeItsOwnArrive) {
    std::vector<sys::SocketAddress> present;
    for (int i = 0; i < 15; ++i) {
        present.push_back(address(fmt::format("127.0.1.{}", i + 1), 5000));
        receive(present.back(), net::Join{fmt::format("p{}", i)}, at(0ms));
    }
    const sys::SocketAddress newcomer = address("127.0.2.1", 5000);
    constexpr int TICKS = 120;
    constexpr int JOIN_TICK = 30;
    constexpr int FIRST_OWN_STATE_TICK = JOIN_TICK + 9;  // 150 ms later
    for (int tick = 0; tick < TICKS; ++tick) {
        const auto now = at(10ms + tick * 16667us);
        if (tick == JOIN_TICK) receive(newcomer, net::Join{"late"}, now);
        for (const sys::SocketAddress& player : present)
            receive(player, testing::sample_state(), now);
        if (tick >= FIRST_OWN_STATE_TICK) receive(newcomer, testing::sample_state(), now);
    }
    EXPECT_EQ(states_to(newcomer), 15u * (TICKS - JOIN_TICK));
    EXPECT_EQ(skipped_in(game), 0u);
}

}  // namespace
}  // namespace dartem::game
