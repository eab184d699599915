// The start-up step that connects the game to the web panel: the shared control state and the
// panel's start.
#pragma once

#include <string>

#include "app/settings.hpp"
#include "control/control_state.hpp"
#include "sys/console.hpp"

namespace dartem::server {

web::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode);

// Creates the control state, starts the panel (and the metrics listener when configured) and
// returns the game loop's handle to it.
web::SharedControl connect_web_panel(const Settings& settings, sys::LineSink& console);

}  // namespace dartem::server
