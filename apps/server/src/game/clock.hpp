// The game's clock is the server's one clock: read only by the loop, handed to everything else as a
// value.
#pragma once

#include "control/clock.hpp"

namespace dartem::game {

using control::Clock;
using control::TimePoint;

}  // namespace dartem::game
