// The binding of the game socket, the line that says where the game listens and the line that
// says what room the kernel gave it for queued datagrams.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "game/game_settings.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

struct StartupError {
    std::string text;  // the system's description of what failed
};

// Resolves and binds the text, sets the receive timeout and asks for the receive buffer (0: the
// system's default); a buffer the kernel will not grow is no failure.
std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address,
                                                            std::size_t receive_buffer_kib);

std::string startup_line(const GameSettings& settings);

// The receive buffer as the kernel reports it, and what was asked for.
std::string receive_buffer_line(const sys::UdpSocket& socket, std::size_t asked_kib);

}  // namespace dartem::game
