// The mirror ghost: the second character the server plays for a player who tests alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "control/control_state.hpp"
#include "dartem/net/message.hpp"

namespace dartem::game {

inline constexpr std::uint16_t GHOST_ID = 99;
inline constexpr std::string_view GHOST_NAME = "Mirror Ghost";

// The ghost's answer to one state of the player. Consumes one step of every running pulse
// counter in `settings`; takes no lock itself, so the caller holds the control-state lock.
// The result is not clamped: an offset can carry it past what a receiver accepts.
net::PlayerState compute_ghost_state(const net::PlayerState& player,
                                     control::GhostSettings& settings,
                                     std::chrono::nanoseconds since_start);

}  // namespace dartem::game
