/*
 * Fills the control state from the settings and the stored lists, wraps it in a SharedControl and
 * only then starts the web panel and, when configured, the metrics listener. That order matters:
 * the listeners run beside this code once started, so what their first request may read has to be
 * in place before.
 */
#include "app/control_and_listeners.hpp"

#include <utility>

#include "game/players.hpp"
#include "metrics/endpoint.hpp"
#include "sys/local_time.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::app {

control::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode,
                                            std::chrono::steady_clock::time_point started) {
    control::ControlState state;
    state.started = started;
    state.bind_addr = bind_address;
    state.mirror = mirror_mode;
    state.player_slots = game::MAX_PLAYERS;
    return state;
}

control::SharedControl create_control_and_start_listeners(
    const Settings& settings, ListenerCounts& counts, sys::LineSink& console,
    std::chrono::steady_clock::time_point started, std::function<void()> on_listening,
    StoredLists stored) {
    control::ControlState initial =
        initial_control_state(settings.game.bind_address, settings.game.mirror_mode, started);
    initial.bans = std::move(stored.bans);
    initial.events = std::move(stored.events);
    initial.audit = std::move(stored.audit);
    initial.find_players = std::move(stored.find_players);
    initial.announcements = std::move(stored.announcements);
    initial.allowed_players = std::move(stored.allowed_players);
    initial.private_server = settings.game.private_server;
    initial.ban_quota.per_hour = settings.panel.moderator_bans_per_hour;
    initial.restart.daily = settings.game.restart_at;
    // Passed as a function, not as a number, so the offset can be asked for a given time instead
    // of being fixed at start.
    initial.restart.utc_offset_at = sys::utc_offset_at;
    // Numbering goes on from the last stored entry (41 gives 42), which relies on the entries
    // being in ascending order.
    if (!initial.audit.empty()) initial.next_audit_seq = initial.audit.back().seq + 1;
    control::SharedControl control(std::move(initial));
    control.metrics().database_bytes.store(stored.database_bytes, std::memory_order_relaxed);
    // Before the panel listens, so an account's first request is not refused.
    control.accounts().publish(
        std::make_shared<const control::AccountTable>(std::move(stored.accounts)));
    // `on_listening` runs on the panel's thread, so it may be called before this function returns.
    webpanel::start_web_panel(settings.panel, control, counts.panel, console,
                              std::move(on_listening));
    if (settings.metrics_bind) {
        metrics::start_metrics_listener(*settings.metrics_bind, control, counts.panel, counts.query,
                                        console);
    }
    return control;
}

}  // namespace dartem::app
