// The web panel's one entry point, called once by the game server's start-up.
#pragma once

#include <string>

#include "webpanel/control_state.hpp"

namespace dartem::web {

// Settles the token and the allow-list (once per process), prints their lines, and starts the
// listener thread, which binds and then accepts forever. Never fails the caller: a panel that
// cannot bind or start stays down and the game runs on.
void start_web_panel(std::string bind_address, SharedControl control);

}  // namespace dartem::web
