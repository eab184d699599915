// The server's metrics in the Prometheus text exposition format, version 0.0.4.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/metrics.hpp"
#include "query/query_counters.hpp"
#include "sys/process_stats.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::metrics {

// Everything the exposition reads: the game's counts, the panel's and the query port's.
struct Sources {
    const control::Metrics& game;
    const webpanel::PanelCounts& panel;
    const query::QueryCounters& query;
};

inline constexpr std::string_view METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// Every family with its HELP and TYPE lines, base units (seconds, bytes). Without the process's
// figures the process families are left out.
std::string metrics_text(const Sources& sources, const std::optional<sys::ProcessStats>& process);

// Every sample name the text can hold, a histogram's _bucket, _sum and _count included.
std::vector<std::string> metric_names();

}  // namespace dartem::metrics
