// The server's one clock, for every layer that meets in control: steady, so a change of the wall
// clock never moves a deadline. Only loops and listeners read it; logic is handed `now`.
#pragma once

#include <chrono>

namespace dartem::control {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

}  // namespace dartem::control
