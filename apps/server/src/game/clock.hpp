// The game's one clock: steady, read only by the loop, handed to everything else as a value.
#pragma once

#include <chrono>

namespace dartem::game {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace dartem::game
