// What the game counts for the metrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dartem/net/codec.hpp"
#include "game_fixture.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

std::uint64_t dropped(const control::Metrics& metrics, control::DropReason reason) {
    return metrics.dropped[reason.index].load();
}

TEST(MetricsTables, TheDecodersReasonsComeFirstUnderTheirOwnNames) {
    // The decoder's reasons and the game's share one table. An entry added or moved in only one of
    // the two would count drops under another reason's name, which this comparison catches.
    for (std::size_t i = 0; i < net::REJECT_REASON_COUNT; ++i) {
        const auto reason = static_cast<net::RejectReason>(i);
        EXPECT_EQ(control::DROP_REASONS[control::DropReason(reason).index], net::to_text(reason));
    }
}

TEST(MetricsTables, EveryLabelValueIsUnique) {
    const auto unique = [](const auto& table) {
        // A set keeps one of each value, so any duplicate makes it smaller than the table. Two
        // entries with the same label would give two samples that cannot be told apart.
        std::set<std::string_view> seen(table.begin(), table.end());
        return seen.size() == table.size();
    };
    EXPECT_TRUE(unique(control::MESSAGE_KINDS));
    EXPECT_TRUE(unique(control::DROP_REASONS));
}

class GameMetrics : public testing::GameTest {};

TEST_F(GameMetrics, EveryDropIsCountedUnderItsReason) {
    const auto a = address("127.0.0.2", 1000);
    // The cases below need a player at this address. The join at 0 ms also starts the cool-down
    // that the last case runs into 10 ms later, from another port of the same IP address.
    admit(a, "alpha", at(0ms));
    struct Case {
        std::string name;
        sys::SocketAddress from;
        std::vector<std::uint8_t> bytes;
        control::DropReason reason;
    };
    const auto encoded = [](const net::Message& m) { return net::encode_message(m); };
    const std::vector<Case> cases = {
        {"garbage", a, {'x', 'y', 'z', 'w', 1, 2}, control::DropReason("bad_magic")},
        {"five bytes of ours", a, {'D', 'X', '3', '0', 2}, control::DropReason("too_short")},
        {"version 1", a, {'D', 'X', '3', '0', 1, 3}, control::DropReason("other_version")},
        {"type 99", a, {'D', 'X', '3', '0', 2, 99}, control::DropReason("unknown_kind")},
        {"a bad name", a, {'D', 'X', '3', '0', 2, 1, 1, 0xFF}, control::DropReason("bad_field")},
        {"a state from a stranger", address("127.0.0.9", 1), encoded(net::PlayerState{}),
         control::DropReason("not_a_player")},
        {"a welcome from a client", a, encoded(net::Welcome{}), control::DropReason("server_kind")},
        {"an impact on oneself", a, encoded(net::Impact{1, 5, 0, 0}),
         control::DropReason("bad_impact")},
        {"a second join from the address within the cool-down", address("127.0.0.2", 1001),
         encoded(net::Join{"beta"}), control::DropReason("join_rate")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one game and its counts keep growing, so each case compares with the
        // values just before it.
        const std::uint64_t before = dropped(game.metrics, c.reason);
        std::uint64_t all_before = 0;
        for (const auto& count : game.metrics.dropped)
            all_before += count.load();
        // A datagram can be refused while decoding or only when the game handles the message. The
        // second step runs only if the first gave a message, so one drop must not be counted
        // twice.
        if (auto message = decode_and_count(game, c.bytes, c.from, at(10ms))) {
            deliver(c.from, std::move(*message), at(10ms));
        }
        std::uint64_t all_after = 0;
        for (const auto& count : game.metrics.dropped)
            all_after += count.load();
        EXPECT_EQ(dropped(game.metrics, c.reason), before + 1);
        EXPECT_EQ(all_after, all_before + 1);  // and under no other reason
    }
}

TEST_F(GameMetrics, RefusedJoinsFullAndSameAddress) {
    // With the variable unset, the limit on players from one address applies: two are let in and
    // the third is refused.
    env.set("DARTEM_ALLOW_SAME_IP", std::nullopt);
    admit(address("127.0.0.2", 1), "a", at(0ms));
    // The joins are two seconds apart so that the cool-down does not refuse them first, under
    // join_rate.
    admit(address("127.0.0.2", 2), "b", at(2s));
    deliver(address("127.0.0.2", 3), net::Join{"c"}, at(4s));
    EXPECT_EQ(dropped(game.metrics, control::DropReason("join_same_address")), 1u);
    // Two players are in already, so 14 more fill the 16 slots. They can all join at the same
    // moment because their addresses differ.
    for (int i = 0; i < 14; ++i)
        admit(address("127.0.1." + std::to_string(i), 1), "p", at(6s));
    // A new address is used so that only the full game can refuse this join. Refused joins do not
    // count, so the total stays at 16.
    deliver(address("127.0.2.1", 1), net::Join{"late"}, at(6s));
    EXPECT_EQ(dropped(game.metrics, control::DropReason("join_full")), 1u);
    EXPECT_EQ(game.metrics.counters[control::Counter("dartem_joins_total").index].load(), 16u);
}

TEST_F(GameMetrics, ReceivedDatagramsAndBytesByKind) {
    const auto a = address("127.0.0.2", 1000);
    const auto ping = net::encode_message(net::Ping{7});
    for (int i = 0; i < 3; ++i)
        decode_and_count(game, ping, a, at(0ms));
    // A single byte has no readable kind, so it adds to the bytes received but to none of the
    // kinds.
    decode_and_count(game, std::vector<std::uint8_t>{'x'}, a, at(0ms));
    // Codes start at 1 and slots at 0, so a kind's slot is its code minus one.
    EXPECT_EQ(game.metrics.received[6].load(), 3u);  // ping is code 7
    EXPECT_EQ(game.metrics.counters[control::Counter("dartem_received_bytes_total").index].load(),
              3 * ping.size() + 1);
}

TEST(HandlingHistogram, EachDurationFallsInTheFirstBucketThatHoldsIt) {
    control::HandlingHistogram histogram;
    control::observe_handling(histogram, 0ns);
    control::observe_handling(histogram, 1000ns);      // on the bound: le="1e-06"
    control::observe_handling(histogram, 1001ns);      // the next
    control::observe_handling(histogram, 10ms);        // the last bound
    control::observe_handling(histogram, 10ms + 1ns);  // above every bound
    // Bounds are inclusive and 0 ns falls in the first bucket, so 0 and 1000 ns share it. These
    // buckets are not cumulative, unlike those in the text: 1001 ns adds to the second only.
    EXPECT_EQ(histogram.buckets[0].load(), 2u);
    EXPECT_EQ(histogram.buckets[1].load(), 1u);
    EXPECT_EQ(histogram.buckets[control::HANDLING_BUCKETS_NS.size() - 1].load(), 1u);
    // There is one more bucket than there are bounds. It takes what exceeds the last bound of 10
    // ms, here by a single nanosecond.
    EXPECT_EQ(histogram.buckets.back().load(), 1u);
    // The sum keeps exact nanoseconds whatever the bucket, 20,002,002 in all.
    EXPECT_EQ(histogram.sum_ns.load(), 1000u + 1001u + 10'000'000u + 10'000'001u);
}

}  // namespace
}  // namespace dartem::game
