#include "control/loop_heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace dartem::control {
namespace {

using namespace std::chrono_literals;

TEST(LoopHeartbeat, TellsWhetherTheLoopTurnedWithinTheWindow) {
    const TimePoint start{std::chrono::hours(5)};
    LoopHeartbeat heartbeat;
    EXPECT_FALSE(heartbeat.turned_within(start, 2s));  // never beaten
    heartbeat.beat(start);
    EXPECT_TRUE(heartbeat.turned_within(start, 2s));
    EXPECT_TRUE(heartbeat.turned_within(start + 2s, 2s));
    EXPECT_FALSE(heartbeat.turned_within(start + 2001ms, 2s));
    heartbeat.beat(start + 10s);
    EXPECT_TRUE(heartbeat.turned_within(start + 11s, 2s));
}

TEST(LoopHeartbeat, ALoopBackFromAStallIsSteadyOnlyAfterTurningForTheWindow) {
    const TimePoint start{std::chrono::hours(5)};
    LoopHeartbeat heartbeat;
    EXPECT_FALSE(heartbeat.turning_steadily(start));  // never beaten
    for (auto at = 0ms; at <= 1000ms; at += 200ms)
        heartbeat.beat(start + at);
    EXPECT_TRUE(heartbeat.turning_steadily(start + 1100ms));
    EXPECT_FALSE(heartbeat.turning_steadily(start + 3001ms));  // standing still
    // Back after 4 s: not steady until 2 s of turning have passed since.
    for (auto at = 5000ms; at <= 8000ms; at += 200ms)
        heartbeat.beat(start + at);
    EXPECT_FALSE(heartbeat.turning_steadily(start + 5000ms));
    EXPECT_FALSE(heartbeat.turning_steadily(start + 7000ms));
    EXPECT_TRUE(heartbeat.turning_steadily(start + 7001ms));
    // A gap of exactly the window is no stall.
    heartbeat.beat(start + 10000ms);
    EXPECT_TRUE(heartbeat.turning_steadily(start + 10000ms));
}

}  // namespace
}  // namespace dartem::control
