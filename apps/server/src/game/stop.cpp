/*
 * Records a stop request and later winds the game down: last periodic tasks, farewell line,
 * sessions closed, table emptied.
 */
#include "game/stop.hpp"

#include <utility>

#include "game/events.hpp"
#include "game/game.hpp"
#include "game/periodic.hpp"

namespace dartem::game {

void begin_stop(Game& game, StopRequest request) {
    // The first request wins; later ones change neither reason nor status.
    if (game.stop) return;
    game.stop = std::move(request);
}

void finish_stop(Game& game, TimePoint now) {
    const std::string reason = game.stop ? game.stop->reason : std::string();
    run_periodic_tasks(game, now);
    send_to_everybody(game, net::Chat{0, "SERVER", with_reason(STOPPING_TEXT, reason)});
    for (const auto& [address, player] : game.players)
        close_session(game, now, player.session, "server_stop");
    // Not emptied earlier, because the farewell and the sessions need the entries.
    game.players.clear();
    game.metrics.players.store(0, std::memory_order_relaxed);
    note_event(game, now, "stop", 0, {}, {}, reason);
}

}  // namespace dartem::game
