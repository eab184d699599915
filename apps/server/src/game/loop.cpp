#include "game/loop.hpp"

#include <cerrno>
#include <cstddef>

#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

void run_game_loop(sys::UdpSocket& socket, Game& game) {
    sys::ReceiveBatch batch(RECV_BATCH, RECV_BUFFER_SIZE);
    // Turning from here on, before the first receive returns.
    game.control.heartbeat().beat(Clock::now());
    for (;;) {
        const auto received = socket.receive_batch(batch);
        if (const auto* error = std::get_if<sys::SystemError>(&received)) {
            const TimePoint turn = Clock::now();
            game.control.heartbeat().beat(turn);
            if (!sys::is_timeout(*error)) report_receive_error(game, error->error_number, turn);
            handle_quiet_turn(game, turn);
        }
        // One call for many datagrams, but each its own turn with its own clock, in order.
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const TimePoint turn = Clock::now();
            game.control.heartbeat().beat(turn);
            const auto from = batch.from(i);
            if (!from) {
                report_receive_error(game, EAFNOSUPPORT, turn);
                handle_quiet_turn(game, turn);
                continue;
            }
            handle_datagram(game, batch.bytes(i), *from, turn);
            // Decode, handling and the periodic run of this one datagram.
            control::observe_handling(game.metrics.handling, Clock::now() - turn);
        }
        game.metrics.players.store(static_cast<std::uint32_t>(game.players.size()),
                                   std::memory_order_relaxed);
    }
}

}  // namespace dartem::game
