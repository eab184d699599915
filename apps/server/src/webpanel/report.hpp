// The state report of GET "/api/state": fixed templates, so key order and number forms are exact.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "control/clock.hpp"
#include "control/control_state.hpp"

namespace dartem::webpanel {

// Whole seconds from `start` to `now`; 0 when the clock reads earlier than the start.
std::uint64_t uptime_secs(control::TimePoint start, control::TimePoint now);

// What the report shows, copied out under the lock, so that the formatting runs after unlocking:
// the game loop takes the same lock on every turn, and 32 connections formatting under it at
// once starve the relay.
control::ControlState copy_reported_fields(const control::ControlState& state);

// Only reads the record; the text is the same for the record and for its reported copy.
std::string build_state_report(const control::ControlState& state, std::uint64_t uptime);

// GET "/api/bans": every ban listed, with the seconds until it ends (null for a permanent ban), who
// gave it and when.
std::string build_bans_report(const std::vector<control::BanEntry>& bans, control::TimePoint now);

// What the list after `after` of events or audit entries shows, copied out under the lock: the
// entries after it, and the newest held, which gives "next". Its report is that of the whole list.
template <class Entry>
std::deque<Entry> copy_entries_after(const std::deque<Entry>& entries, std::uint64_t after) {
    std::deque<Entry> copy;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].seq > after || i + 1 == entries.size()) copy.push_back(entries[i]);
    }
    return copy;
}

// GET "/api/events?after=SEQ": {"next":SEQ,"events":[...]}, the events held after `after`, oldest
// first; "next" is the newest held (0 for none), to be passed as the next `after`.
std::string build_events_report(const std::deque<records::EventRecord>& events,
                                std::uint64_t after);
// GET "/api/audit?after=SEQ": the same for the audit trail, under "audit".
std::string build_audit_report(const std::deque<records::AuditRecord>& entries,
                               std::uint64_t after);

// GET "/api/players?q=TEXT": the history's (name, address) pairs with their totals and notes.
std::string build_players_report(const std::vector<records::PlayerRecord>& players);

// Unix seconds as ISO 8601 in UTC: "2026-01-31T23:59:59Z".
std::string utc_time_text(std::int64_t unix_seconds);

// Escapes for a JSON string that is safe inside HTML as well; other control characters vanish.
std::string escape_json_text(std::string_view text);

}  // namespace dartem::webpanel
