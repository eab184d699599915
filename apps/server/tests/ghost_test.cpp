/*
 * Checks compute_ghost_state, which derives a second player state, numbered 99, from a real
 * player's state, the ghost settings and the time since the start. Follow and stand place the
 * ghost at an offset from the player; the three orbit modes place it on a circle from the time
 * alone. Overrides for model, vehicle, weapon, health, flags and movement bits come on top. The
 * call also changes its settings, because the pulse counters in them count down, so tests that
 * call it repeatedly depend on the order of calls.
 */
#include "game/ghost.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iomanip>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "dartem/net/codec.hpp"
#include "dartem/testing/describe.hpp"

namespace dartem::net {

// Readable failure output for whole-value comparisons.
void PrintTo(const Vec3& v, std::ostream* os) {
    *os << std::setprecision(9) << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads have to be in the
// namespace of the types they print; in the test's own namespace they would not be found.
void PrintTo(const PlayerState& s, std::ostream* os) {
    *os << dartem::testing::describe(s);
}

}  // namespace dartem::net

namespace dartem::game {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// A player on foot, every field distinct so that a field lost on the way shows.
net::PlayerState walking_player() {
    // On foot means vehicle 0 together with seat -128; cases that change the vehicle must expect
    // the seat to change with it. The movement bits start at 0x01, which is why added bits show up
    // as 0x09 or 0x11 further down.
    net::PlayerState s;
    s.player_id = 3;
    s.opaque32 = 0xdeadbeef;
    s.pos = {100.0f, 200.0f, 30.0f};
    s.aim_target = {7.0f, 8.0f, 9.0f};
    s.vel = {1.5f, -2.0f, 0.25f};
    s.heading = 45.0f;
    s.ped_hash = 0x1111222233334444;
    s.veh_hash = 0;
    s.weapon_hash = 0x55667788;
    s.seat = -128;
    s.move_state = 0x01;
    s.hp = 150;
    s.veh_flags = 0x05;
    s.level = 3;
    s.opaque_a = 0xa1;
    s.opaque_b = 0xb2;
    return s;
}

// Differs from the walking player in vehicle and seat alone, so a difference between the two in a
// result comes from the vehicle handling.
net::PlayerState driving_player() {
    net::PlayerState s = walking_player();
    s.veh_hash = 0x00000000abcdef01;
    s.seat = 0;
    return s;
}

// One row of the exact table: `given` may change the settings and the player before the call, and
// `differs` then edits a copy of that changed player into the expected ghost.
struct ExactCase {
    std::string name;
    std::function<void(control::GhostSettings&, net::PlayerState&)> given;
    // Applied to the player's state with player_id 99: everything the ghost changes.
    std::function<void(net::PlayerState&)> differs;
};

TEST(GhostState, ExactOutcomesOverSettingsAndPlayerState) {
    // All sums here are exactly representable as floats, such as 10.5 + 4 = 14.5, so whole states
    // can be compared for equality without a tolerance. A field that `differs` leaves out is
    // thereby claimed to be the player's own.
    const std::vector<ExactCase> cases = {
        {"defaults follow the player at offset (4, 4, 0)",
         [](control::GhostSettings&, net::PlayerState&) {},
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"stand keeps the offset, stops and clears the movement bits",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = "stand"; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.vel = {0.0f, 0.0f, 0.0f};
             g.move_state = 0;
         }},
        {"stand moves along with the player",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             // Stand freezes the animation, not the place: the ghost still moves to the player's
             // new position plus the offset, -50 + 4 = -46, with velocity and movement bits at
             // zero.
             gs.anim_mode = "stand";
             p.pos = {-50.0f, 10.5f, 2.0f};
             p.vel = {3.0f, 0.0f, 0.0f};
             p.move_state = 0x02;
         },
         [](net::PlayerState& g) {
             g.pos = {-46.0f, 14.5f, 2.0f};
             g.vel = {0.0f, 0.0f, 0.0f};
             g.move_state = 0;
         }},
        {"\"Stand\" is not stand",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = "Stand"; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"\"standing\" is not stand",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = "standing"; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"\"orbit\" is not an orbit",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = "orbit"; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"\"orbit_walk \" with a trailing blank is not an orbit",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = "orbit_walk "; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"an empty mode follows",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.anim_mode = ""; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"offsets on all three axes",
         [](control::GhostSettings& gs, net::PlayerState&) {
             gs.offset_x = -1.5f;
             gs.offset_y = 2.25f;
             gs.offset_z = -3.0f;
         },
         [](net::PlayerState& g) {
             g.pos = {98.5f, 202.25f, 27.0f};
         }},
        {"aim off, player aiming: its aim point moves with the offsets",
         [](control::GhostSettings&, net::PlayerState& p) {
             // Bit 0x40 is aiming and 0x01 is movement. While the player aims, the aim point is
             // shifted by the same offset as the body, (10, 10, 10) to (14, 14, 10), so the ghost
             // aims in parallel with the player.
             p.move_state = 0x41;
             p.aim_target = {10.0f, 10.0f, 10.0f};
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.aim_target = {14.0f, 14.0f, 10.0f};
         }},
        {"aim off, player shooting: its aim point moves with all three offsets",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             gs.offset_z = 2.0f;
             // Shooting, bit 0x10, is enough to shift the aim point even without the aiming bit.
             p.move_state = 0x10;
             p.aim_target = {10.0f, 10.0f, 10.0f};
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 32.0f};
             g.aim_target = {14.0f, 14.0f, 12.0f};
         }},
        {"aim off, player neither aiming nor shooting: aim point unchanged",
         [](control::GhostSettings&, net::PlayerState& p) {
             p.move_state = 0x01;
             p.aim_target = {10.0f, 10.0f, 10.0f};
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"aim off in stand: the player's received bits decide, not the ghost's",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             // Stand clears the ghost's bits to 0, yet the aim point still moves. The decision
             // therefore has to be taken from the player's bits as received, not from the ghost's
             // after clearing.
             gs.anim_mode = "stand";
             p.move_state = 0x41;
             p.aim_target = {10.0f, 10.0f, 10.0f};
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.vel = {0.0f, 0.0f, 0.0f};
             g.move_state = 0;
             g.aim_target = {14.0f, 14.0f, 10.0f};
         }},
        {"aim off with a shoot pulse: the ghost's own shooting bit does not shift the aim",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             // The pulse gives the ghost 0x01 | 0x10 = 0x11, but the player is not shooting, so
             // the aim point stays at (10, 10, 10). Testing the ghost's bits after the pulse would
             // shift it wrongly.
             gs.shoot = 6;
             p.move_state = 0x01;
             p.aim_target = {10.0f, 10.0f, 10.0f};
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.move_state = 0x11;
         }},
        {"vehicle 0 puts the driving player's ghost on foot",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             // Vehicle 0 is a setting in its own right and resets the seat to -128 as well;
             // leaving the setting empty would keep the driver's vehicle and seat.
             gs.veh_hash = 0;
             p = driving_player();
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.veh_hash = 0;
             g.seat = -128;
         }},
        {"a vehicle puts the walking player's ghost in seat -1",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.veh_hash = 0x1234567890abcdef; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.veh_hash = 0x1234567890abcdef;
             g.seat = -1;
         }},
        {"a vehicle replaces the driving player's vehicle and seat",
         [](control::GhostSettings& gs, net::PlayerState& p) {
             // The seat becomes -1 whether the player was walking or driving, so the player's seat
             // 0 must not carry over into the ghost's vehicle.
             gs.veh_hash = 0x42;
             p = driving_player();
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.veh_hash = 0x42;
             g.seat = -1;
         }},
        {"no vehicle setting keeps the driving player's vehicle and seat",
         [](control::GhostSettings&, net::PlayerState& p) { p = driving_player(); },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
         }},
        {"character model override",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.ped_hash = 0xfedcba9876543210; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.ped_hash = 0xfedcba9876543210;
         }},
        {"weapon, health and vehicle flags set to 0 are values, not absence",
         [](control::GhostSettings& gs, net::PlayerState&) {
             // A check for non-zero in place of a check for presence would fail here, as the
             // player's own weapon, health and flags would come through.
             gs.weapon_hash = 0;
             gs.hp = 0;
             gs.veh_flags = 0;
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.weapon_hash = 0;
             g.hp = 0;
             g.veh_flags = 0;
         }},
        {"weapon, health and vehicle flags overrides",
         [](control::GhostSettings& gs, net::PlayerState&) {
             gs.weapon_hash = 0xa2c8ff3d;
             gs.hp = 200;
             gs.veh_flags = 0x7f;
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.weapon_hash = 0xa2c8ff3d;
             g.hp = 200;
             g.veh_flags = 0x7f;
         }},
        {"ragdoll adds 0x08 to the player's bits",
         [](control::GhostSettings& gs, net::PlayerState&) { gs.ragdoll = true; },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.move_state = 0x09;
         }},
        {"ragdoll in stand",
         [](control::GhostSettings& gs, net::PlayerState&) {
             // Stand clears the player's 0x01 but not the ragdoll bit, which leaves 0x08 rather
             // than 0x09.
             gs.anim_mode = "stand";
             gs.ragdoll = true;
         },
         [](net::PlayerState& g) {
             g.pos = {104.0f, 204.0f, 30.0f};
             g.vel = {0.0f, 0.0f, 0.0f};
             g.move_state = 0x08;
         }},
    };
    for (const ExactCase& c : cases) {
        SCOPED_TRACE(c.name);
        control::GhostSettings settings;
        net::PlayerState player = walking_player();
        c.given(settings, player);
        // The copy must come after `given`, so that changes made to the player are part of the
        // expectation too.
        net::PlayerState expected = player;
        expected.player_id = 99;
        c.differs(expected);

        // No row uses an orbit mode, so the 17.25 s must have no influence on the result.
        EXPECT_EQ(compute_ghost_state(player, settings, seconds{17} + nanoseconds{250'000'000}),
                  expected);
    }
}

// The ghost is sent as computed; a receiver that checks positions drops it.
TEST(GhostState, PositionsPastTheDecodersLimitAreNotClamped) {
    struct Case {
        std::string name;
        net::Vec3 offset;
        net::Vec3 pos;
        bool decodes;
    };
    // From 99900, an offset of 200 gives 100100, past the limit, and 100 gives exactly 100000,
    // which still decodes. Each failing row breaks one axis, so a check missing on one of them
    // would show.
    const std::vector<Case> cases = {
        {"x past +100000", {200.0f, 0.0f, 0.0f}, {100100.0f, -99900.0f, 99900.0f}, false},
        {"y past -100000", {0.0f, -200.0f, 0.0f}, {99900.0f, -100100.0f, 99900.0f}, false},
        {"z past +100000", {0.0f, 0.0f, 200.0f}, {99900.0f, -99900.0f, 100100.0f}, false},
        {"every axis at the limit itself",
         {100.0f, -100.0f, 100.0f},
         {100000.0f, -100000.0f, 100000.0f},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::GhostSettings settings;
        settings.offset_x = c.offset.x;
        settings.offset_y = c.offset.y;
        settings.offset_z = c.offset.z;
        net::PlayerState player = walking_player();
        player.pos = {99900.0f, -99900.0f, 99900.0f};

        const net::PlayerState ghost = compute_ghost_state(player, settings, seconds{1});
        EXPECT_EQ(ghost.pos, c.pos);

        const std::vector<std::uint8_t> datagram = net::encode_message(net::Message{ghost});
        // Encoding does not look at the position: the datagram has its full size even where the
        // decoder then refuses it.
        EXPECT_EQ(datagram.size(), 80u);
        const std::optional<net::Message> decoded = net::decode_message(datagram);
        if (c.decodes) {
            EXPECT_EQ(decoded, net::Message{ghost});
        } else {
            EXPECT_EQ(decoded, std::nullopt);
        }
    }
}

// Radius, speed and movement bits are what the mode is expected to produce, not inputs; the call
// is given the mode and the time.
struct OrbitCase {
    std::string mode;
    double radius;
    double speed;
    std::uint8_t move_state;
    nanoseconds since_start;
};

// The ghost's place on the circle depends only on the time: θ = t × v / r, counter-clockwise,
// facing along the motion, so its heading in degrees is θ itself modulo 360.
TEST(GhostState, OrbitsCircleThePlayerAtTheirRadiusAndSpeed) {
    // The times cover less than one turn and more. For orbit_walk at 20.5 s, θ = 20.5 × 1.5 / 3.5
    // ≈ 8.786, about 503.4 degrees, so the heading must wrap to about 143.4. At 0.123 s the
    // heading is about 3 degrees.
    const std::vector<OrbitCase> cases = {
        {"orbit_walk", 3.5, 1.5, 0x01, seconds{20} + nanoseconds{500'000'000}},
        {"orbit_walk", 3.5, 1.5, 0x01, nanoseconds{123'456'789}},
        {"orbit_run", 4.0, 3.5, 0x01, seconds{2} + nanoseconds{250'000'000}},
        {"orbit_run", 4.0, 3.5, 0x01, seconds{5}},
        {"orbit_sprint", 4.5, 6.5, 0x02, seconds{3}},
        {"orbit_sprint", 4.5, 6.5, 0x02, seconds{7} + nanoseconds{123'456'789}},
    };
    for (const OrbitCase& c : cases) {
        const double t = std::chrono::duration<double>(c.since_start).count();
        SCOPED_TRACE(c.mode + " at t = " + std::to_string(t));
        control::GhostSettings settings;
        settings.anim_mode = c.mode;
        // The x and y offsets are set to values that would visibly move the centre if they were
        // used. The z offset does count: 30 + 1.5 = 31.5.
        settings.offset_x = 7.0f;  // no part in the circle
        settings.offset_y = -9.0f;
        settings.offset_z = 1.5f;
        const net::PlayerState player = walking_player();

        const net::PlayerState ghost = compute_ghost_state(player, settings, c.since_start);

        const double theta = t * c.speed / c.radius;
        // Positions get a wider tolerance than velocities, because neighbouring floats near 200
        // lie about 1.5e-5 apart, already more than the 1e-5 allowed for the small velocity
        // values.
        EXPECT_NEAR(ghost.pos.x, 100.0 + c.radius * std::cos(theta), 1e-4);
        EXPECT_NEAR(ghost.pos.y, 200.0 + c.radius * std::sin(theta), 1e-4);
        EXPECT_EQ(ghost.pos.z, 31.5f);
        EXPECT_NEAR(std::hypot(ghost.pos.x - 100.0, ghost.pos.y - 200.0), c.radius, 1e-4);
        // Velocity is the derivative of the position on the circle, which is why the sine carries
        // the minus sign and the length equals the speed.
        EXPECT_NEAR(ghost.vel.x, -c.speed * std::sin(theta), 1e-5);
        EXPECT_NEAR(ghost.vel.y, c.speed * std::cos(theta), 1e-5);
        EXPECT_EQ(ghost.vel.z, 0.0f);
        EXPECT_NEAR(std::hypot(ghost.vel.x, ghost.vel.y), c.speed, 1e-5);
        EXPECT_GE(ghost.heading, 0.0f);
        EXPECT_LT(ghost.heading, 360.0f);
        EXPECT_NEAR(ghost.heading, std::fmod(theta * 180.0 / std::numbers::pi, 360.0), 1e-3);
        EXPECT_EQ(ghost.move_state, c.move_state);

        // Puts the player's values back into the four fields the orbit sets, so that one whole
        // comparison covers the remaining ones, the aim point, vehicle and weapon among them.
        net::PlayerState rest = ghost;
        rest.pos = player.pos;
        rest.vel = player.vel;
        rest.heading = player.heading;
        rest.move_state = player.move_state;
        net::PlayerState expected_rest = player;
        expected_rest.player_id = 99;
        EXPECT_EQ(rest, expected_rest) << "fields the orbit does not own are the player's";
    }
}

// θ = π/2: a quarter turn from +x, so the ghost is due +y of the player moving towards -x.
TEST(GhostState, OrbitWalkAtAQuarterTurn) {
    // Solves θ = t × v / r for t with radius 3.5 and speed 1.5: π/2 × 3.5 / 1.5 ≈ 3.665 s, rounded
    // to whole nanoseconds.
    const nanoseconds quarter_turn{
        static_cast<std::int64_t>(std::llround(std::numbers::pi / 2.0 * 3.5 / 1.5 * 1e9))};
    control::GhostSettings settings;
    settings.anim_mode = "orbit_walk";
    settings.offset_z = 2.0f;
    net::PlayerState player = walking_player();
    // Differs from the 0x01 of orbit_walk, so the last check proves that the orbit replaces the
    // player's movement bits; with the default 0x01 the two could not be told apart.
    player.move_state = 0x02;

    const net::PlayerState ghost = compute_ghost_state(player, settings, quarter_turn);

    EXPECT_NEAR(ghost.pos.x, 100.0f, 1e-4);
    EXPECT_NEAR(ghost.pos.y, 203.5f, 1e-4);
    EXPECT_EQ(ghost.pos.z, 32.0f);
    EXPECT_NEAR(ghost.vel.x, -1.5f, 1e-5);
    EXPECT_NEAR(ghost.vel.y, 0.0f, 1e-5);
    EXPECT_EQ(ghost.vel.z, 0.0f);
    // Heading 90 goes with motion towards -x, since heading 0 faces +y and angles grow
    // counter-clockwise.
    EXPECT_NEAR(ghost.heading, 90.0f, 1e-3);
    EXPECT_EQ(ghost.move_state, 0x01);
}

// With aim on, the target is computed from the ghost's final place and heading h: position + 25 ×
// (-sin h, cos h), and 0.6 higher. At heading 225 from (4, 4, 0) both parts are 17.67767, added in
// x and subtracted in y.
TEST(GhostState, AimOnPointsTwentyFiveAheadAndSlightlyUp) {
    struct Case {
        std::string name;
        std::string mode;
        net::Vec3 player_pos;
        float player_heading;
        std::uint8_t player_move_state;
        nanoseconds since_start;
        net::Vec3 aim_target;
        std::uint8_t move_state;
    };
    const nanoseconds quarter_turn{
        static_cast<std::int64_t>(std::llround(std::numbers::pi / 2.0 * 3.5 / 1.5 * 1e9))};
    // The first row's player stands at (-4, -4, 0) so that the default offset puts the ghost at
    // the origin and the target shows the direction alone. The orbit row starts from the ghost's
    // (100, 203.5) and heading 90, which gives x = 75.
    const std::vector<Case> cases = {
        {"heading 90 at the origin",
         "follow",
         {-4.0f, -4.0f, 0.0f},
         90.0f,
         0x01,
         seconds{1},
         {-25.0f, 0.0f, 0.6f},
         0x41},
        {"heading 0 faces +y",
         "follow",
         {100.0f, 200.0f, 30.0f},
         0.0f,
         0x00,
         seconds{1},
         {104.0f, 229.0f, 30.6f},
         0x40},
        {"heading 225",
         "follow",
         {0.0f, 0.0f, 0.0f},
         225.0f,
         0x40,
         seconds{1},
         {4.0f + 17.677670f, 4.0f - 17.677670f, 0.6f},
         0x40},
        {"stand keeps the aiming bit",
         "stand",
         {0.0f, 0.0f, 0.0f},
         180.0f,
         0x01,
         seconds{1},
         {4.0f, -21.0f, 0.6f},
         0x40},
        {"the orbit's own place and heading, not the player's",
         "orbit_walk",
         {100.0f, 200.0f, 30.0f},
         0.0f,
         0x00,
         quarter_turn,
         {75.0f, 203.5f, 30.6f},
         0x41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        control::GhostSettings settings;
        settings.anim_mode = c.mode;
        settings.aim = true;
        net::PlayerState player = walking_player();
        player.pos = c.player_pos;
        player.heading = c.player_heading;
        player.move_state = c.player_move_state;
        // Must not show in any result. In the heading 225 row the player's bits include 0x40, so
        // with aim off this point would be shifted to (14, 14, 10) and used; with aim on the
        // computed point takes its place.
        player.aim_target = {10.0f, 10.0f, 10.0f};

        const net::PlayerState ghost = compute_ghost_state(player, settings, c.since_start);

        EXPECT_NEAR(ghost.aim_target.x, c.aim_target.x, 1e-4);
        EXPECT_NEAR(ghost.aim_target.y, c.aim_target.y, 1e-4);
        EXPECT_NEAR(ghost.aim_target.z, c.aim_target.z, 1e-5);
        // Aim adds 0x40 to what the mode leaves: 0x01 becomes 0x41 in follow, while stand drops
        // the 0x01 and ends at 0x40.
        EXPECT_EQ(ghost.move_state, c.move_state);
    }
}

TEST(GhostState, PulsesShowInExactlySixStatesInTheirOrder) {
    control::GhostSettings settings;
    // Four different counts make each bit vanish at its own step: all four give 0xb4, without
    // shoot 0xa4, without reload 0x84 for two states, then jump alone at 0x80 until its six are
    // used up.
    settings.jump = 6;
    settings.climb = 4;
    settings.reload = 2;
    settings.shoot = 1;
    net::PlayerState player = walking_player();
    player.move_state = 0;
    // jump 0x80, climb 0x04, reload 0x20, shoot 0x10, each for as many states as its count.
    const std::vector<std::uint8_t> expected = {0xb4, 0xa4, 0x84, 0x84, 0x80, 0x80, 0x00, 0x00};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i + 1));
        EXPECT_EQ(compute_ghost_state(player, settings, seconds{1}).move_state, expected[i]);
    }
    // Two more calls were made after the longest pulse ended, so the counters are shown to stop at
    // 0 and not to wrap.
    EXPECT_EQ(settings.jump, 0);
    EXPECT_EQ(settings.climb, 0);
    EXPECT_EQ(settings.reload, 0);
    EXPECT_EQ(settings.shoot, 0);
}

// The counter is lowered in the same call that shows the bit. The sixth state therefore still has
// 0x80 although 0 remain after it, and the seventh is the first without it.
TEST(GhostState, PulseCountsDownOneStepPerState) {
    control::GhostSettings settings;
    settings.jump = control::GHOST_PULSE_COUNT;
    const net::PlayerState player = walking_player();
    const std::vector<std::uint8_t> remaining = {5, 4, 3, 2, 1, 0, 0};
    for (std::size_t i = 0; i < remaining.size(); ++i) {
        SCOPED_TRACE("state " + std::to_string(i + 1));
        const std::uint8_t move_state =
            compute_ghost_state(player, settings, seconds{1}).move_state;
        EXPECT_EQ(move_state, i < 6 ? 0x81 : 0x01);
        EXPECT_EQ(settings.jump, remaining[i]);
    }
}

// The counter belongs to the settings, not to a player: six states are shared out over all calls.
// With two players taking turns, each one's ghost shows the jump in three states, and the last two
// calls have none.
TEST(GhostState, PulseIsSharedBetweenTwoPlayersGhosts) {
    control::GhostSettings settings;
    settings.jump = control::GHOST_PULSE_COUNT;
    net::PlayerState first = walking_player();
    first.move_state = 0;
    net::PlayerState second = walking_player();
    second.player_id = 5;
    second.pos = {-10.0f, -20.0f, 1.0f};
    second.move_state = 0;

    std::vector<std::uint8_t> seen;
    for (int i = 0; i < 8; ++i) {
        const net::PlayerState& player = i % 2 == 0 ? first : second;
        const net::PlayerState ghost = compute_ghost_state(player, settings, seconds{1});
        EXPECT_EQ(ghost.player_id, 99);
        // Only the pulse is shared; the place still comes from whichever player the call was made
        // for.
        EXPECT_EQ(ghost.pos, (net::Vec3{player.pos.x + 4.0f, player.pos.y + 4.0f, player.pos.z}));
        seen.push_back(ghost.move_state);
    }
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00}));
}

}  // namespace
}  // namespace dartem::game
