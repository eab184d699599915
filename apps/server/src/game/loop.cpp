#include "game/loop.hpp"

#include <vector>

#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

void run_game_loop(sys::UdpSocket& socket, Game& game) {
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE, 0);
    // Turning from here on, before the first receive returns.
    game.control.heartbeat().beat(Clock::now());
    for (;;) {
        auto received = socket.receive_from(buffer);
        const TimePoint turn = Clock::now();
        game.control.heartbeat().beat(turn);
        if (const auto* error = std::get_if<sys::SystemError>(&received)) {
            if (!sys::is_timeout(*error)) report_receive_error(game, error->error_number, turn);
            handle_quiet_turn(game, turn);
        } else {
            const auto& datagram = std::get<sys::Datagram>(received);
            handle_datagram(game, std::span<const std::uint8_t>(buffer.data(), datagram.size),
                            datagram.from, turn);
            // Decode, handling and the periodic run of this one datagram.
            control::observe_handling(game.metrics.handling, Clock::now() - turn);
        }
        game.metrics.players.store(static_cast<std::uint32_t>(game.players.size()),
                                   std::memory_order_relaxed);
    }
}

}  // namespace dartem::game
