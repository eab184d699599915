// Starting the game server for a test: free ports for the game and the web panel, and the wait
// for the start-up line.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "support/server_process.hpp"

namespace dartem::e2e {

inline constexpr std::chrono::milliseconds STARTUP_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds REPLY_TIMEOUT{2000};

// Options with DARTEM_MP_PORT set to `game_port` and DARTEM_MP_WEB_PORT to a free port, so the
// panel never competes for a port another test or program holds.
ServerOptions game_server_options(std::uint16_t game_port);

// "[dartem-server] listening on 127.0.0.1:{port} (max 16 players)".
std::string listening_line(const std::string& bind_address, bool mirror = false);

// Starts the server and waits for its start-up line; a missing line is a test failure.
std::unique_ptr<ServerProcess> start_game_server(const ServerOptions& options,
                                                 const std::string& bind_address,
                                                 bool mirror = false);

// A server on free game and panel ports, started with `environment` beside the ports and
// waited for until its panel runs.
struct PanelServer {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> process;
};
PanelServer start_panel_server(const std::map<std::string, std::string>& environment);

}  // namespace dartem::e2e
