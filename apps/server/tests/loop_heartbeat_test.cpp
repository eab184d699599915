#include "control/loop_heartbeat.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace dartem::web {
namespace {

using namespace std::chrono_literals;

TEST(LoopHeartbeat, TellsWhetherTheLoopTurnedWithinTheWindow) {
    const LoopHeartbeat::Clock::time_point start{std::chrono::hours(5)};
    LoopHeartbeat heartbeat;
    EXPECT_FALSE(heartbeat.turned_within(start, 2s));  // never beaten
    heartbeat.beat(start);
    EXPECT_TRUE(heartbeat.turned_within(start, 2s));
    EXPECT_TRUE(heartbeat.turned_within(start + 2s, 2s));
    EXPECT_FALSE(heartbeat.turned_within(start + 2001ms, 2s));
    heartbeat.beat(start + 10s);
    EXPECT_TRUE(heartbeat.turned_within(start + 11s, 2s));
}

}  // namespace
}  // namespace dartem::web
