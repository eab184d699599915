#include "walk.hpp"

#include <cmath>
#include <numbers>

namespace dartem::bot {

namespace {

constexpr float RADIUS = 10.0f;          // world units
constexpr float ANGULAR_SPEED = 0.3f;    // radians per second: 3 units per second, a walk
constexpr float CENTRE_SPACING = 50.0f;  // circles side by side, far from the position limits
constexpr float GROUND = 30.0f;
constexpr std::uint64_t PED_HASH = 0x705e61f2;
constexpr std::uint32_t UNARMED = 0xa2719263;
constexpr std::int8_t NOT_IN_VEHICLE = -128;
constexpr std::uint16_t FULL_HEALTH = 200;

}  // namespace

net::PlayerState walk_state(std::size_t index, double seconds) {
    const double turns = std::fmod(ANGULAR_SPEED * seconds, 2 * std::numbers::pi);
    const auto angle = static_cast<float>(turns) + static_cast<float>(index);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float centre_x = CENTRE_SPACING * static_cast<float>(index);

    net::PlayerState state;
    state.pos = {centre_x + RADIUS * c, RADIUS * s, GROUND};
    // Moving anticlockwise the direction of travel is (-sin, cos), which is heading `angle`.
    state.vel = {-RADIUS * ANGULAR_SPEED * s, RADIUS * ANGULAR_SPEED * c, 0.0f};
    state.aim_target = {state.pos.x - 10.0f * s, state.pos.y + 10.0f * c, GROUND};
    state.heading = std::fmod(angle * 180.0f / std::numbers::pi_v<float>, 360.0f);
    state.ped_hash = PED_HASH;
    state.weapon_hash = UNARMED;
    state.seat = NOT_IN_VEHICLE;
    state.move_state = net::move_flags::MOVING;
    state.hp = FULL_HEALTH;
    state.level = 1;
    return state;
}

}  // namespace dartem::bot
