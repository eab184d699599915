#include "game/restart.hpp"

#include <string>

#include <fmt/format.h>

#include "base/text.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/players.hpp"

namespace dartem::game {

namespace {

// The one place a restart's moment ends the process.
void begin_restart_stop(Game& game, const control::PlannedRestart& restart) {
    game.log.out_reserved(with_reason(
        fmt::format("[dartem-server] restart ({})", control::restart_kind_name(restart.kind)),
        base::escape_client_text(restart.reason)));
}

}  // namespace

void run_restart(Game& game, const control::RestartState& restart, TimePoint now) {
    const store::UnixSeconds wall_now = wall_time(game, now);
    const auto next = control::next_restart(restart, game.restarts_after);
    const RestartStep step = restart_step(game.restart_warnings, next, game.warned_restart, wall_now);
    if (step.line) {
        note_event(game, now, "chat", 0, "SERVER", {}, *step.line);
        send_to_everybody(game, net::Chat{0, "SERVER", *step.line});
    }
    if (!step.stop) return;
    game.restarts_after = next->at;
    begin_restart_stop(game, *next);
}

}  // namespace dartem::game
