// The next restart carried out by the loop: the players warned at each warning time, and at the
// moment the stop, with the status the service units restart the server on.
#pragma once

#include "control/restart.hpp"
#include "game/clock.hpp"

namespace dartem::game {

struct Game;

// EX_TEMPFAIL: the stop is meant to be followed by a start. Any status but 0 makes the packaged
// units (Restart=on-failure) start the server again; a SIGTERM stop stays 0.
inline constexpr int RESTART_EXIT_STATUS = 75;

// At a periodic run, with the restart state as the control state held it.
void run_restart(Game& game, const control::RestartState& restart, TimePoint now);

}  // namespace dartem::game
