// The opt-in metrics listener: GET /metrics for a monitoring system, GET /healthz for a
// supervisor. It is a listener of its own, beside the panel, started only when configured.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "control/control_state.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "query/query_counters.hpp"
#include "sys/console.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::metrics {

inline constexpr std::uint16_t DEFAULT_METRICS_PORT = 9400;

// GET /metrics: the text exposition; GET /healthz: 200 "ok" when the loop has been turning
// steadily (within the last 2 s, and without a stall that ended within them), else 503; the loop
// turns at least every receive time-out, so a silent one is hung. Anything else 404.
http::Reply answer_metrics_request(const http::HttpRequest& request,
                                   const control::SharedControl& control,
                                   const webpanel::PanelCounts& panel,
                                   const query::QueryCounters& query,
                                   std::chrono::steady_clock::time_point now);

// Binds `bind_address` (host:port) in a thread of its own, prints where it listens, and answers
// forever. Never fails the caller: a listener that cannot bind reports it and stays down.
// `panel`, `query` and `console` must outlive the process's threads.
void start_metrics_listener(const std::string& bind_address, control::SharedControl control,
                            const webpanel::PanelCounts& panel, const query::QueryCounters& query,
                            sys::LineSink& console);

}  // namespace dartem::metrics
