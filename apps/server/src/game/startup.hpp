// The binding of the game socket and the line that says where the game listens.
#pragma once

#include <string>
#include <variant>

#include "game/game_settings.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

struct StartupError {
    std::string text;  // the system's description of what failed
};

// Resolves and binds the text and sets the receive timeout.
std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address);

std::string startup_line(const GameSettings& settings);

}  // namespace dartem::game
