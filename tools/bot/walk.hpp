// The path a simulated player walks: a circle of its own, at walking pace.
#pragma once

#include <cstddef>

#include "dartem/net/message.hpp"

namespace dartem::bot {

// The state of player `index` after walking `seconds`: a valid position, velocity and heading
// that change smoothly with time. `player_id`, `opaque32` and the opaque bytes are left 0.
net::PlayerState walk_state(std::size_t index, double seconds);

}  // namespace dartem::bot
