#include "game/loop.hpp"

#include <cerrno>
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "game/periodic.hpp"
#include "game/turn.hpp"
#include "sys/system_error.hpp"
#include "sys/termination_signal.hpp"

namespace dartem::game {

namespace {

// A signal noted since the last look begins the stop, and says so; true once a stop is asked,
// whoever asked.
bool stop_asked(Game& game) {
    if (game.stop) return true;
    const int signal = sys::termination_signal_taken();
    if (signal == 0) return false;
    game.log.out_reserved(fmt::format("[dartem-server] {}: stopping", sys::signal_name(signal)));
    begin_stop(game, StopRequest{});
    return true;
}

// A stop asked from inside the game says so with its reason (a signal's was said when noted).
StopRequest stop_now(Game& game) {
    if (sys::termination_signal_taken() == 0) {
        const std::string& reason = game.stop->reason;
        game.log.out_reserved(fmt::format("[dartem-server] stopping{}{}",
                                          reason.empty() ? "" : ": ",
                                          base::escape_client_text(reason)));
    }
    const TimePoint now = Clock::now();
    game.control.heartbeat().beat(now);
    finish_stop(game, now);
    return *game.stop;
}

}  // namespace

StopRequest run_game_loop(sys::UdpSocket& socket, Game& game) {
    sys::ReceiveBatch batch(RECV_BATCH, RECV_BUFFER_SIZE);
    // Turning from here on, before the first receive returns.
    game.control.heartbeat().beat(Clock::now());
    for (;;) {
        if (stop_asked(game)) return stop_now(game);
        const auto received = socket.receive_batch(batch);
        if (const auto* error = std::get_if<sys::SystemError>(&received)) {
            const TimePoint turn = Clock::now();
            game.control.heartbeat().beat(turn);
            // A signal caught during the wait cuts it short (a socket time-out is never
            // restarted); the stop it asks for is looked at next.
            if (!sys::is_timeout(*error) && error->error_number != EINTR) {
                report_receive_error(game, error->error_number, turn);
            }
            handle_quiet_turn(game, turn);
        }
        // One call for many datagrams, but each its own turn with its own clock, in order; none
        // after a stop is asked, so no join is admitted then.
        for (std::size_t i = 0; i < batch.size() && !stop_asked(game); ++i) {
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
