/*
 * Prepares the game socket and words the startup lines. Binding and the receive timeout must
 * succeed, while the buffer size is only a request whose result is read back for the log.
 */
#include "game/startup.hpp"

#include <fmt/format.h>

#include "game/loop.hpp"
#include "game/players.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

std::variant<sys::UdpSocket, StartupError> open_game_socket(const std::string& bind_address,
                                                            std::size_t receive_buffer_kib) {
    auto bound = sys::bind_udp(bind_address);
    if (const auto* error = std::get_if<sys::BindError>(&bound)) return StartupError{error->text};
    auto socket = std::get<sys::UdpSocket>(std::move(bound));
    // Without the timeout a receive could block for as long as no datagram comes, and the quiet
    // turns that run the periodic tasks would not happen. On failure the bound socket is destroyed
    // with the return.
    if (const auto error = socket.set_receive_timeout(RECV_TIMEOUT)) {
        return StartupError{sys::system_error_text(error->error_number)};
    }
    // Its failure shows in the line that reports the buffer.
    if (receive_buffer_kib > 0) socket.set_receive_buffer(receive_buffer_kib * 1024);
    return socket;
}

std::string receive_buffer_line(const sys::UdpSocket& socket, std::size_t asked_kib) {
    const auto granted = socket.receive_buffer();
    // Whole KiB, rounded down: 212992 bytes show as 208 KiB. A failed query gives the error's text
    // in place of a size.
    const std::string shown =
        std::holds_alternative<std::size_t>(granted)
            ? fmt::format("{} KiB", std::get<std::size_t>(granted) / 1024)
            : "unknown (" +
                  sys::system_error_text(std::get<sys::SystemError>(granted).error_number) + ")";
    if (asked_kib == 0) {
        return fmt::format("[dartem-server] receive buffer {}, the system's default", shown);
    }
    return fmt::format("[dartem-server] receive buffer {} (asked for {} KiB)", shown, asked_kib);
}

std::string startup_line(const GameSettings& settings) {
    return fmt::format("[dartem-server] listening on {} (max {} players{})", settings.bind_address,
                       MAX_PLAYERS, settings.mirror_mode ? ", MIRROR solo-test mode" : "");
}

}  // namespace dartem::game
