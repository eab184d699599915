#include "game/startup.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/parse.hpp"
#include "game/loop.hpp"
#include "game/players.hpp"
#include "sys/env.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

namespace {

bool read_mirror_mode(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    if (std::find(arguments.begin(), arguments.end(), "--mirror") != arguments.end()) return true;
    return env("DARTEM_SERVER_MIRROR") == "1";
}

std::uint16_t read_game_port(std::span<const std::string_view> arguments,
                             const sys::EnvReader& env) {
    if (const auto text = sys::first_env_value(env, {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"})) {
        if (const auto port = base::parse_port(*text)) return *port;
    }
    // Only the first word that is not an option is looked at.
    const auto positional =
        std::find_if(arguments.begin(), arguments.end(),
                     [](std::string_view word) { return !word.starts_with('-'); });
    if (positional == arguments.end()) return DEFAULT_GAME_PORT;
    return base::parse_port(*positional).value_or(DEFAULT_GAME_PORT);
}

}  // namespace

StartupConfig read_startup_config(std::span<const std::string_view> arguments,
                                  const sys::EnvReader& env) {
    StartupConfig config;
    config.mirror_mode = read_mirror_mode(arguments, env);
    config.game_port = read_game_port(arguments, env);
    config.bind_address =
        base::compose_bind_address(sys::first_env_value(env, {"DARTEM_MP_BIND"}), config.game_port);
    return config;
}

std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address) {
    auto bound = sys::bind_udp(bind_address);
    if (const auto* error = std::get_if<sys::BindError>(&bound)) return StartupError{error->text};
    auto socket = std::get<sys::UdpSocket>(std::move(bound));
    if (const auto error = socket.set_receive_timeout(RECV_TIMEOUT)) {
        return StartupError{sys::system_error_text(error->error_number)};
    }
    return socket;
}

std::string startup_line(const StartupConfig& config) {
    return fmt::format("[dartem-server] listening on {} (max {} players{})", config.bind_address,
                       MAX_PLAYERS, config.mirror_mode ? ", MIRROR solo-test mode" : "");
}

}  // namespace dartem::game
