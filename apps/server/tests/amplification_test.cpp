/*
 * Tests how many bytes may go out to an address in relation to what came from it, first on the
 * credit alone and then through a running game. The fixture's receive() counts the incoming bytes
 * before it hands the message on, and play() drives the same traffic with and without a limit. The
 * results are read afterwards from the datagrams the sink recorded and set against the received
 * map, so play() has to run before the totals are taken.
 */
#include "game/amplification.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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
    // Credit earned in second 0 counts through second 4 and is gone in second 5.
    EXPECT_EQ(credit.available(4), 40u);
    EXPECT_EQ(credit.available(5), 0u) << "earned five seconds ago";

    credit.earn(11, 10);
    credit.earn(13, 10);
    EXPECT_TRUE(credit.spend(13, 15));  // all of second 11's, then 5 of second 13's
    EXPECT_EQ(credit.available(15), 5u);
    // This tells the spending order: had second 13 paid first, the 5 left would belong to second
    // 11 and the answer here would be 0.
    EXPECT_EQ(credit.available(16), 5u) << "second 11 is gone, second 13 still counts";
    EXPECT_EQ(credit.available(18), 0u);

    // The ring reuses the bucket of five seconds before, not adding to it.
    credit.earn(20, 7);
    // Seconds 20 and 25 share a bucket; without the reset the 7 would survive and 10 would be
    // reported.
    credit.earn(25, 3);
    EXPECT_EQ(credit.available(25), 3u);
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
        // For a first Join the lookup finds no player yet, since deliver() is what admits it.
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

    // The victim joins, then three players send 60 states a second for two seconds while the
    // victim's address pings once a second.
    void play() {
        receive(victim, net::Join{""}, at(0ms));
        const char* const names[] = {"p0", "p1", "p2"};
        for (std::size_t i = 0; i < players.size(); ++i)
            receive(players[i], net::Join{names[i]}, at(10ms));
        // Ticks 0 and 60 carry the pings, so the victim's address sends three small datagrams in
        // all, its Join included.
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
    // Three players times 120 ticks.
    EXPECT_EQ(states_to(victim), 360u);
    EXPECT_GT(sent_bytes()[victim], 100 * received[victim]);
    EXPECT_EQ(skipped_in(game), 0u);
}

TEST_F(LimitedAmplification, ALimitHoldsTheForgedAddressToItsFactorAndSparesThePlayers) {
    play();
    const auto sent = sent_bytes();
    // at() throws when the victim has no entry, so a run that sent it nothing at all can't pass
    // the bound.
    EXPECT_LE(sent.at(victim), JOIN_ALLOWANCE_BYTES + 4 * received[victim])
        << received[victim] << " bytes from the victim's address";
    EXPECT_GT(skipped_in(game), 300u);
    for (const sys::SocketAddress& player : players) {
        SCOPED_TRACE(sys::to_text(player));
        // The two other players' 120 states each: two states come in for every one sent, which
        // stays under the factor of 4.
        EXPECT_EQ(states_to(player), 240u) << "a player lost states to the limit";
        EXPECT_LE(sent.at(player), JOIN_ALLOWANCE_BYTES + 4 * received[player]);
    }
}

}  // namespace
}  // namespace dartem::game
