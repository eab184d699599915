// The start-up step that connects the game to the web panel: the shared control state and the
// panel's address.
#pragma once

#include <cstdint>
#include <string>

#include "webpanel/control_state.hpp"

namespace dartem::server {

// DARTEM_MP_WEB_PORT, else DARTEM_WEB_PORT, else the game port + 1 (65535 stays 65535).
std::uint16_t web_port(std::uint16_t game_port);

// DARTEM_MP_WEB_BIND, else DARTEM_WEB_BIND, composed with the port.
std::string web_bind_address(std::uint16_t port);

web::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode);

// Creates the control state and returns the game loop's handle to it.
web::SharedControl connect_web_panel(std::uint16_t game_port, const std::string& bind_address,
                                     bool mirror_mode);

}  // namespace dartem::server
