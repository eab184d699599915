#include "game/restart.hpp"

#include <string>
#include <utility>

#include "game/events.hpp"
#include "game/game.hpp"
#include "game/players.hpp"
#include "game/stop.hpp"

namespace dartem::game {

namespace {

// The one place a restart's moment ends the process: the graceful stop, which says why on the
// console and to the players, with the status the units start the server again on.
void begin_restart_stop(Game& game, const control::PlannedRestart& restart) {
    std::string reason = restart.kind == control::RestartKind::Scheduled
                             ? std::string("zaplanowany restart")
                             : with_reason("restart", restart.reason);
    begin_stop(game, StopRequest{std::move(reason), RESTART_EXIT_STATUS});
}

}  // namespace

void run_restart(Game& game, const control::RestartState& restart, TimePoint now) {
    const store::UnixSeconds wall_now = wall_time(game, now);
    const auto next = control::next_restart(restart, game.restarts_after);
    const RestartStep step =
        restart_step(game.restart_warnings, next, game.warned_restart, wall_now);
    if (step.line) {
        note_event(game, now, "chat", 0, "SERVER", {}, *step.line);
        send_to_everybody(game, net::Chat{0, "SERVER", *step.line});
    }
    if (!step.stop) return;
    game.restarts_after = next->at;
    begin_restart_stop(game, *next);
}

}  // namespace dartem::game
