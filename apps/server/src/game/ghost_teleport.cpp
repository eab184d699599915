/*
 * Adds the ghost's offsets to the sender's position axis by axis, without turning them to any
 * heading: x 10 with offset_x 2 gives 12.
 */
#include "game/ghost_teleport.hpp"

namespace dartem::game {

std::optional<net::Vec3> ghost_teleport_target(
    const control::SharedControl& control, const std::optional<net::PlayerState>& sender_state) {
    if (!sender_state) return std::nullopt;
    const net::Vec3 offset = control.with_lock([](const control::ControlState& state) {
        return net::Vec3{state.ghost.offset_x, state.ghost.offset_y, state.ghost.offset_z};
    });
    const net::Vec3& pos = sender_state->pos;
    return net::Vec3{pos.x + offset.x, pos.y + offset.y, pos.z + offset.z};
}

}  // namespace dartem::game
