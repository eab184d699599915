// The server's metrics in the Prometheus text exposition format, version 0.0.4.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/metrics.hpp"
#include "sys/process_stats.hpp"

namespace dartem::webpanel {

inline constexpr std::string_view METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// Every family with its HELP and TYPE lines, base units (seconds, bytes). Without the process's
// figures the process families are left out.
std::string metrics_text(const control::Metrics& metrics,
                         const std::optional<sys::ProcessStats>& process);

// Every sample name the text can hold, a histogram's _bucket, _sum and _count included.
std::vector<std::string> metric_names();

}  // namespace dartem::webpanel
