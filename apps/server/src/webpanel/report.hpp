// The state report of GET "/api/state": fixed templates, so key order and number forms are exact.
#pragma once

#include <chrono>
#include <cstdint>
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

// GET "/api/bans": every ban the loop last published, with the seconds until it ends (null for a
// ban without an end).
std::string build_bans_report(const std::vector<control::BanEntry>& bans, control::TimePoint now);

// Escapes for a JSON string that is safe inside HTML as well; other control characters vanish.
std::string escape_json_text(std::string_view text);

}  // namespace dartem::webpanel
