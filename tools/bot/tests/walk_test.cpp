/*
 * Samples sixteen walkers at nine moments each and checks that walk_state keeps its word: the
 * state comes through the network codec unchanged, speed and heading stay in range, and position,
 * velocity and heading agree with one another.
 */
#include "walk.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "dartem/net/codec.hpp"

namespace dartem::bot {
namespace {

float length(const net::Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

TEST(Walk, StatesAreValidAndMoveAsTheirVelocitySays) {
    constexpr double STEP = 0.01;
    for (std::size_t index = 0; index < 16; ++index) {
        SCOPED_TRACE(index);
        for (double t = 0; t < 60; t += 7.3) {
            const auto state = walk_state(index, t);
            const auto decoded = net::decode_message(net::encode_message(state));
            ASSERT_TRUE(decoded.has_value()) << "t=" << t;
            EXPECT_EQ(std::get<net::PlayerState>(*decoded), state);
            EXPECT_LE(length(state.vel), 4.0f);
            EXPECT_GE(state.heading, 0.0f);
            EXPECT_LT(state.heading, 360.0f);

            const auto next = walk_state(index, t + STEP);
            // The slope between two positions 0.01 s apart only approximates the velocity: the
            // bend of the circle adds about 0.0045, and floats near x = 760 lie 0.00006 apart,
            // about 0.006 after the division. The tolerance of 0.05 covers both.
            const float dx = (next.pos.x - state.pos.x) / static_cast<float>(STEP);
            const float dy = (next.pos.y - state.pos.y) / static_cast<float>(STEP);
            EXPECT_NEAR(dx, state.vel.x, 0.05f);
            EXPECT_NEAR(dy, state.vel.y, 0.05f);
            // Facing the way it walks: heading h faces (-sin h, cos h).
            const float h = state.heading * 3.14159265f / 180.0f;
            EXPECT_NEAR(-std::sin(h) * length(state.vel), state.vel.x, 0.01f);
            EXPECT_NEAR(std::cos(h) * length(state.vel), state.vel.y, 0.01f);
        }
    }
}

}  // namespace
}  // namespace dartem::bot
