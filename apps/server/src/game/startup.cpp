#include "game/startup.hpp"

#include <fmt/format.h>

#include "game/loop.hpp"
#include "game/players.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address) {
    auto bound = sys::bind_udp(bind_address);
    if (const auto* error = std::get_if<sys::BindError>(&bound)) return StartupError{error->text};
    auto socket = std::get<sys::UdpSocket>(std::move(bound));
    if (const auto error = socket.set_receive_timeout(RECV_TIMEOUT)) {
        return StartupError{sys::system_error_text(error->error_number)};
    }
    return socket;
}

std::string startup_line(const GameSettings& settings) {
    return fmt::format("[dartem-server] listening on {} (max {} players{})", settings.bind_address,
                       MAX_PLAYERS, settings.mirror_mode ? ", MIRROR solo-test mode" : "");
}

}  // namespace dartem::game
