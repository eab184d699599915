#include "webpanel/restart_report.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "webpanel/report.hpp"

namespace dartem::webpanel {

namespace {

void append_restart(std::string& out, const std::optional<control::PlannedRestart>& restart,
                    std::int64_t now) {
    if (!restart) {
        out += "null";
        return;
    }
    fmt::format_to(std::back_inserter(out),
                   "{{\"kind\":\"{}\",\"at\":\"{}\",\"in_secs\":{},\"reason\":\"",
                   control::restart_kind_name(restart->kind), utc_time_text(restart->at),
                   std::max<std::int64_t>(restart->at - now, 0));
    out += escape_json_text(restart->reason);
    out += "\",\"by\":\"";
    out += escape_json_text(restart->by);
    out += "\"}";
}

}  // namespace

std::string build_restart_report(const control::RestartState& restart, std::int64_t now) {
    std::string out = "{\"next\":";
    append_restart(out, control::next_restart(restart, now), now);
    out += ",\"scheduled\":";
    const auto scheduled = control::next_scheduled_restart(restart.daily, restart.utc_offset_at,
                                                           now, restart.skipped_through);
    append_restart(out,
                   scheduled ? std::optional(control::PlannedRestart{
                                   *scheduled, control::RestartKind::Scheduled, {}, {}})
                             : std::nullopt,
                   now);
    out += ",\"daily\":[";
    for (std::size_t i = 0; i < restart.daily.size(); ++i) {
        fmt::format_to(std::back_inserter(out), "{}\"{:02}:{:02}\"", i > 0 ? "," : "",
                       restart.daily[i].hour, restart.daily[i].minute);
    }
    out += "]}";
    return out;
}

}  // namespace dartem::webpanel
