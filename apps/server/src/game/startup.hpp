// What the game service reads at start: the mirror switch, the game port and the bind address;
// and the binding of the game socket.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sys/env.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

inline constexpr std::uint16_t DEFAULT_GAME_PORT = 7777;

struct StartupConfig {
    bool mirror_mode = false;
    std::uint16_t game_port = DEFAULT_GAME_PORT;
    std::string bind_address;  // as composed, never as resolved
};

// `arguments` are the command-line words after the program name.
StartupConfig read_startup_config(std::span<const std::string_view> arguments,
                                  const sys::EnvReader& env);

struct StartupError {
    std::string text;  // the system's description of what failed
};

// Resolves and binds the text and sets the receive timeout.
std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address);

std::string startup_line(const StartupConfig& config);

}  // namespace dartem::game
