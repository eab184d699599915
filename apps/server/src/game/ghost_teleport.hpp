// Where "/tp 99" takes a player in mirror mode: the ghost's follow position.
#pragma once

#include <optional>

#include "control/control_state.hpp"
#include "dartem/net/message.hpp"

namespace dartem::game {

// The sender's position plus the ghost's offsets, whatever the motion mode; nothing before the
// sender's first state. Holds the control-state lock only to copy the three offsets.
std::optional<net::Vec3> ghost_teleport_target(const control::SharedControl& control,
                                               const std::optional<net::PlayerState>& sender_state);

}  // namespace dartem::game
