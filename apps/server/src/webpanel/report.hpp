// The state report of GET "/api/state": fixed templates, so key order and number forms are exact.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "webpanel/control_state.hpp"

namespace dartem::web {

using ReportClock = std::chrono::steady_clock;

// The start of the uptime count: `now` of the first call in the process, for every later call.
ReportClock::time_point report_epoch(ReportClock::time_point now);

// Whole seconds from `epoch` to `now`; 0 when the clock reads earlier than the epoch.
std::uint64_t uptime_secs(ReportClock::time_point epoch, ReportClock::time_point now);

// Called with the control-state lock held; only reads the record.
std::string build_state_report(const ControlState& state, std::uint64_t uptime);

// Escapes for a JSON string that is safe inside HTML as well; other control characters vanish.
std::string escape_json_text(std::string_view text);

}  // namespace dartem::web
