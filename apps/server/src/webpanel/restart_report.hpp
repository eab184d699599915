// GET "/api/restart": the next restart, asked or scheduled, and the next scheduled one, which may
// be skipped, with the daily times.
#pragma once

#include <cstdint>
#include <string>

#include "control/restart.hpp"

namespace dartem::webpanel {

// {"next":RESTART|null,"scheduled":RESTART|null,"daily":["HH:MM",...]}, each restart with its
// "kind", "at" (UTC), "in_secs" from `now` (Unix seconds), "reason" and "by".
std::string build_restart_report(const control::RestartState& restart, std::int64_t now);

}  // namespace dartem::webpanel
