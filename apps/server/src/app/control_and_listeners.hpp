// The start-up step that creates the control state the game shares with the listeners, and starts
// the listeners that read it: the web panel, and the metrics listener when one is configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "control/control_state.hpp"
#include "query/query_counters.hpp"
#include "sys/console.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::app {

// `started`: the process start, which the panel's uptime counts from.
control::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode,
                                            std::chrono::steady_clock::time_point started = {});

// What the listeners count beside the game's metrics; the metrics listener reads them.
struct ListenerCounts {
    webpanel::PanelCounts panel;
    query::QueryCounters query;
};

// The bans, events, audit entries and accounts the records held at start.
struct StoredLists {
    std::vector<control::BanEntry> bans;
    std::deque<records::EventRecord> events;
    std::deque<records::AuditRecord> audit;
    control::FindPlayers find_players;
    control::AccountTable accounts{};
    // What the records took at start, in /metrics from the first scrape until the store thread
    // measures it again.
    std::uint64_t database_bytes = 0;
    std::vector<records::AnnouncementRecord> announcements{};
    std::vector<records::AllowedPlayerRecord> allowed_players{};
};

// Creates the control state, starts the panel (and the metrics listener when configured) and
// returns the game loop's handle to it. `counts` must outlive the process's threads. `started`:
// the process start, which the panel's uptime counts from. `on_listening` is called on the
// panel's thread once the panel listens. `stored`: what the records held at start, listed from
// the first request on.
control::SharedControl create_control_and_start_listeners(
    const Settings& settings, ListenerCounts& counts, sys::LineSink& console,
    std::chrono::steady_clock::time_point started, std::function<void()> on_listening = {},
    StoredLists stored = {});

}  // namespace dartem::app
