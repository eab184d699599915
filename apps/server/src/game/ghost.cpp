/*
 * Builds the ghost's state by copying the player's and changing it in layers: appearance,
 * position, movement, aim, then one-off actions. The order matters, because an animation mode
 * replaces the movement flags that later steps add to, and aiming uses the heading the orbit has
 * set. The pulse counters in the settings are the only state that changes from call to call.
 */
#include "game/ghost.hpp"

#include <cmath>
#include <cstdint>

namespace dartem::game {
namespace {

using namespace net::move_flags;

constexpr std::int8_t DRIVER_SEAT = -1;
constexpr std::int8_t NO_SEAT = -128;

// Of the orbits below only the one at 6.5 passes this; 1.5 and 3.5 count as plain moving.
constexpr float SPRINT_ABOVE = 4.0f;
constexpr float AIM_DISTANCE = 25.0f;
constexpr float AIM_RISE = 0.6f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;
constexpr float RADIANS_PER_DEGREE = 0.017453292f;

// `speed` is along the circle, so speed divided by radius gives radians per second.
struct Orbit {
    std::string_view name;
    float radius;
    float speed;
};

constexpr Orbit ORBITS[] = {
    {"orbit_walk", 3.5f, 1.5f},
    {"orbit_run", 4.0f, 3.5f},
    {"orbit_sprint", 4.5f, 6.5f},
};

const Orbit* find_orbit(std::string_view mode) {
    for (const Orbit& orbit : ORBITS) {
        if (orbit.name == mode) return &orbit;
    }
    return nullptr;
}

// Whole seconds and the rest apart, so a long uptime keeps its fraction in f32.
float seconds_as_float(std::chrono::nanoseconds since_start) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_start);
    const auto rest = since_start - whole;
    return static_cast<float>(whole.count()) + static_cast<float>(rest.count()) / 1e9f;
}

void circle(net::PlayerState& ghost, const net::PlayerState& player, const Orbit& orbit,
            std::chrono::nanoseconds since_start) {
    // For "orbit_walk" this is 1.5 / 3.5, about 0.43 rad/s, or one round in some 14.7 s.
    const float omega = orbit.speed / orbit.radius;
    const float theta = seconds_as_float(since_start) * omega;
    // The circle is centred on the player itself, replacing the x and y offsets; only the z offset
    // set by the caller remains.
    ghost.pos.x = player.pos.x + orbit.radius * std::cos(theta);
    ghost.pos.y = player.pos.y + orbit.radius * std::sin(theta);
    // The derivative of the position above, so its length equals `orbit.speed`. The player's own
    // velocity is not added.
    ghost.vel = {-orbit.radius * omega * std::sin(theta), orbit.radius * omega * std::cos(theta),
                 0.0f};
    // Heading 0 looks along +y and grows counter-clockwise: velocity along -x gives 90. Along +x
    // `atan2` gives -90, which the next step brings to 270.
    float heading = std::fmod(std::atan2(-ghost.vel.x, ghost.vel.y) * DEGREES_PER_RADIAN, 360.0f);
    if (heading < 0.0f) heading += 360.0f;
    ghost.heading = heading;
    // Assigned, not or-ed, so the flags copied from the player are dropped while circling.
    ghost.move_state = orbit.speed > SPRINT_ABOVE ? SPRINTING : MOVING;
}

// A counter of 3 sets the bit in three successive states and then stops at 0.
void take_pulse(std::uint8_t& counter, std::uint8_t bit, std::uint8_t& move_state) {
    if (counter == 0) return;
    --counter;
    move_state |= bit;
}

}  // namespace

net::PlayerState compute_ghost_state(const net::PlayerState& player,
                                     control::GhostSettings& settings,
                                     std::chrono::nanoseconds since_start) {
    net::PlayerState ghost = player;

    if (settings.ped_hash != 0) ghost.ped_hash = settings.ped_hash;
    // Absent keeps the player's vehicle and seat, while a hash of 0 puts the ghost on foot. The
    // seat is set along with it so the two agree.
    if (settings.veh_hash) {
        ghost.veh_hash = *settings.veh_hash;
        ghost.seat = *settings.veh_hash != 0 ? DRIVER_SEAT : NO_SEAT;
    }
    if (settings.weapon_hash) ghost.weapon_hash = *settings.weapon_hash;
    if (settings.hp) ghost.hp = *settings.hp;
    if (settings.veh_flags) ghost.veh_flags = *settings.veh_flags;

    ghost.pos = {player.pos.x + settings.offset_x, player.pos.y + settings.offset_y,
                 player.pos.z + settings.offset_z};

    // A mode that is neither "stand" nor an orbit leaves the player's velocity and flags mirrored.
    if (settings.anim_mode == "stand") {
        ghost.vel = {};
        ghost.move_state = 0;
    } else if (const Orbit* orbit = find_orbit(settings.anim_mode)) {
        circle(ghost, player, *orbit, since_start);
    }

    if (settings.aim) {
        ghost.move_state |= AIMING;
        const float h = ghost.heading * RADIANS_PER_DEGREE;
        // A point 25 units ahead of the ghost: heading 0 puts it on +y, heading 90 on -x.
        ghost.aim_target = {ghost.pos.x - AIM_DISTANCE * std::sin(h),
                            ghost.pos.y + AIM_DISTANCE * std::cos(h), ghost.pos.z + AIM_RISE};
    } else if ((player.move_state & (AIMING | SHOOTING)) != 0) {
        // The player's aim point only means something while it aims or shoots.
        ghost.aim_target = {player.aim_target.x + settings.offset_x,
                            player.aim_target.y + settings.offset_y,
                            player.aim_target.z + settings.offset_z};
    }

    if (settings.ragdoll) ghost.move_state |= RAGDOLL;

    // Each call uses up one step of every running pulse, so call this once per state sent.
    take_pulse(settings.jump, JUMPING, ghost.move_state);
    take_pulse(settings.climb, CLIMBING, ghost.move_state);
    take_pulse(settings.reload, RELOADING, ghost.move_state);
    take_pulse(settings.shoot, SHOOTING, ghost.move_state);

    // The copy still carried the player's number; receivers need the ghost's to tell the two
    // apart.
    ghost.player_id = GHOST_ID;
    return ghost;
}

}  // namespace dartem::game
