/*
 * Drives Player without sockets or a real clock: the tests pass in times by hand, and an Outbox
 * decodes and keeps what a player sends, so that a state from one player can be handed to the
 * other. Both players of a test share one Scoreboard, where the expected and received counts are
 * checked.
 */
#include "player.hpp"

#include <memory>

#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"

namespace dartem::bot {
namespace {

struct Outbox final : DatagramSink {
    std::vector<net::Message> sent;
    void send(std::span<const std::uint8_t> datagram) override {
        auto message = net::decode_message(datagram);
        // A fatal assertion returns from this function only, so a datagram that fails to decode is
        // not dereferenced below, but the test itself goes on.
        ASSERT_TRUE(message.has_value());
        sent.push_back(*message);
    }
    std::vector<net::PlayerState> states() const {
        std::vector<net::PlayerState> out;
        for (const auto& m : sent) {
            if (auto* s = std::get_if<net::PlayerState>(&m)) out.push_back(*s);
        }
        return out;
    }
};

struct Pair : ::testing::Test {
    std::unique_ptr<Scoreboard> board = std::make_unique<Scoreboard>();
    Player make(std::size_t index, double rate, std::size_t window = 4) {
        std::string name = "p";
        name += static_cast<char>('0' + index);
        return Player(PlayerPlan{index, 2, name, rate, window, false}, *board);
    }
};

TEST_F(Pair, JoinIsRetriedAfterTheCooldownUntilWelcomed) {
    Player a = make(0, 60);
    Outbox out;
    a.tick(1, out);
    a.tick(500'000, out);  // too early for a retry
    a.tick(1'100'001, out);
    // Two messages from the first tick and two from the last; the tick at 500000 must add none.
    ASSERT_EQ(out.sent.size(), 4u);
    a.receive(net::Pong{0}, 1'000'000);  // the server answers pings before any Welcome
    EXPECT_EQ(board->pongs[0].load(), 1u);
    EXPECT_EQ(std::get<net::Join>(out.sent[0]).name, "p0");
    EXPECT_TRUE(std::holds_alternative<net::Ping>(out.sent[1]));
    EXPECT_TRUE(std::holds_alternative<net::Join>(out.sent[2]));

    a.receive(net::Welcome{5, 12, 0, 0}, 1'200'000);
    EXPECT_TRUE(a.joined());
    EXPECT_EQ(board->player_id[0].load(), 5);
    out.sent.clear();
    a.tick(3'000'000, out);
    for (const auto& m : out.sent)
        EXPECT_FALSE(std::holds_alternative<net::Join>(m));
}

TEST_F(Pair, OnlyStatesSentAfterBothJoinedAreExpectedAndTheirLatencyIsMeasured) {
    Player a = make(0, 100);
    Player b = make(1, 100);
    Outbox out_a, out_b;
    a.receive(net::Welcome{1, 12, 0, 0}, 1000);
    a.tick(1000, out_a);  // b has not joined: not expected by b
    b.receive(net::Welcome{2, 12, 0, 0}, 5000);
    a.tick(11'000, out_a);
    const auto states = out_a.states();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].player_id, 1);
    // `opaque_a` holds the mask of players expected to get the state: empty while b is absent,
    // then bit 1 for b, whose index is 1.
    EXPECT_EQ(states[0].opaque_a, 0);
    EXPECT_EQ(states[1].opaque_a, 0b10);
    EXPECT_EQ(board->expected[0][1].load(), 1u);

    // The first state lacks b's bit, so it counts as late and leaves no latency sample. The second
    // was sent at 11000 and arrives at 11250, hence the 250 below.
    b.receive(states[0], 12'000);
    b.receive(states[1], 11'250);
    EXPECT_EQ(board->late_states[1].load(), 1u);
    EXPECT_EQ(board->received[0][1].load(), 1u);
    EXPECT_EQ(b.latency().count(), 1u);
    EXPECT_EQ(b.latency().max(), 250u);
}

TEST_F(Pair, LatencySurvivesTheWrapOfTheLow32Bits) {
    Player a = make(0, 100);
    Player b = make(1, 100);
    Outbox out;
    a.receive(net::Welcome{1, 12, 0, 0}, 1);
    b.receive(net::Welcome{2, 12, 0, 0}, 2);
    // The low 32 bits are 4294967196 at sending and 300 on arrival; their distance modulo 2^32 is
    // 400.
    const Micros before_wrap = (Micros{1} << 32) - 100;
    a.tick(before_wrap, out);
    b.receive(out.states().at(0), before_wrap + 400);
    EXPECT_EQ(b.latency().max(), 400u);
}

TEST_F(Pair, AtRateZeroTheWindowBoundsStatesInFlight) {
    Player a = make(0, 0, 3);
    Player b = make(1, 0, 3);
    Outbox out;
    a.receive(net::Welcome{1, 12, 0, 0}, 10);
    b.receive(net::Welcome{2, 12, 0, 0}, 20);
    a.tick(100, out);
    a.tick(200, out);
    // The first tick fills the window of 3, so the second has no room to send. One state received
    // by b then frees one place.
    ASSERT_EQ(out.states().size(), 3u);

    b.receive(out.states()[0], 300);
    a.tick(400, out);
    EXPECT_EQ(out.states().size(), 4u);

    // Nothing more arrives: after the stall the window is written off and reopened.
    a.tick(WINDOW_STALL, out);
    // Progress came after time 300, so at 250000 the stall time has not yet run out. At 400 +
    // WINDOW_STALL it has, and a full window of 3 takes the total from 4 to 7.
    EXPECT_EQ(out.states().size(), 4u);
    a.tick(400 + WINDOW_STALL, out);
    EXPECT_EQ(out.states().size(), 7u);
}

TEST_F(Pair, NoStatesAfterTheSendingTimeEnds) {
    Player a = make(0, 100);
    Outbox out;
    a.receive(net::Welcome{1, 12, 0, 0}, 1);
    board->send_until.store(50'000);
    for (Micros t = 1; t < 200'000; t += 1000)
        a.tick(t, out);
    // At 100 Hz a state is due every 10000 us: those at 1, 10001, 20001, 30001 and 40001 go out,
    // while 50001 is past `send_until`.
    EXPECT_EQ(out.states().size(), 5u);
    // Only the pings are left to do, so the loop sleeps until the next one.
    EXPECT_EQ(a.next_due(200'000), 1'000'001);
}

TEST_F(Pair, NothingIsDueOnceTheJoinDeadlineHasPassed) {
    Player a = make(0, 100);
    Outbox out;
    board->join_deadline.store(2'000'000);
    a.tick(1'500'000, out);
    // With no retry left before the deadline, NEVER lets the loop wait on its other limits instead
    // of waking for this player.
    EXPECT_EQ(a.next_due(1'500'000), NEVER);
    a.tick(3'000'000, out);
    EXPECT_EQ(out.sent.size(), 2u);  // the one Join and its Ping
}

}  // namespace
}  // namespace dartem::bot
