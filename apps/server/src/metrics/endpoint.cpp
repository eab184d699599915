/*
 * Serves the metrics text and a health verdict over HTTP from a detached thread, so the caller
 * only starts it and goes on. The thread binds the address, builds one HTTP service with small
 * connection limits and hands both to the listener loop. Requests are then answered by a function
 * that takes its state and the time as arguments. The panel and query counts are read by reference
 * while their writers go on counting.
 */
#include "metrics/endpoint.hpp"

#include <memory>
#include <utility>

#include <fmt/format.h>

#include "http/listener.hpp"
#include "metrics/exposition.hpp"
#include "sys/process_stats.hpp"
#include "sys/system_error.hpp"
#include "sys/thread.hpp"

namespace dartem::metrics {

namespace {

constexpr int LISTEN_BACKLOG = 16;
// A scraper and a supervisor need few connections; the panel's are not shared with them.
constexpr std::size_t MAX_METRICS_CONNECTIONS = 8;
// Well below the total, so one address holding its connections idle leaves the others room; a
// scraper or a supervisor needs one at a time. One network gets half.
constexpr std::size_t METRICS_CONNECTIONS_PER_ADDRESS = 2;
constexpr std::size_t METRICS_CONNECTIONS_PER_NETWORK = 4;

// Used both to answer and to choose which request the kept slot is for, so the two agree on what a
// health check is. The match is exact: HEAD /healthz is not one.
bool is_health_check(const http::HttpRequest& request) {
    return request.method == "GET" && request.path == "/healthz";
}

void listen_and_serve(const std::string& bind_address, const control::SharedControl& control,
                      const webpanel::PanelCounts& panel, const query::QueryCounters& query,
                      sys::LineSink& console) {
    auto listening = http::bind_listener(bind_address, LISTEN_BACKLOG, "[dartem-metrics]", console);
    // Returning ends only this thread; the game runs on without metrics.
    if (!listening) return;
    console.out(fmt::format("[dartem-metrics] metrics at http://{}/metrics", bind_address));
    // The handler holds its own copy of the control handle but only references to the counts,
    // which must therefore outlive the listener. The clock is read anew for each request, so a
    // heartbeat is judged at the moment it is asked about.
    auto listener = std::make_shared<http::HttpListener>(http::HttpService{
        .answer =
            [control, &panel, &query](const http::HttpRequest& request) {
                return answer_metrics_request(request, control, panel, query,
                                              std::chrono::steady_clock::now());
            },
        .max_connections = MAX_METRICS_CONNECTIONS,
        .max_per_address = METRICS_CONNECTIONS_PER_ADDRESS,
        .max_per_network = METRICS_CONNECTIONS_PER_NETWORK,
        // A supervisor that cannot get its answer restarts a healthy server.
        .kept_slot_for = is_health_check,
    });
    http::run_http_listener(std::move(*listening), std::move(listener), "[dartem-metrics]",
                            console);
}

}  // namespace

http::Reply answer_metrics_request(const http::HttpRequest& request,
                                   const control::SharedControl& control,
                                   const webpanel::PanelCounts& panel,
                                   const query::QueryCounters& query,
                                   std::chrono::steady_clock::time_point now) {
    if (request.method == "GET" && request.path == "/metrics") {
        return {"200 OK", METRICS_CONTENT_TYPE,
                metrics_text({control.metrics(), panel, query}, sys::read_process_stats())};
    }
    if (is_health_check(request)) {
        if (control.heartbeat().turning_steadily(now)) {
            return {"200 OK", "text/plain; charset=utf-8", "ok"};
        }
        return {"503 Service Unavailable", "text/plain; charset=utf-8", "game loop not turning"};
    }
    return {"404 Not Found", "text/plain", "not found"};
}

void start_metrics_listener(const std::string& bind_address, control::SharedControl control,
                            const webpanel::PanelCounts& panel, const query::QueryCounters& query,
                            sys::LineSink& console) {
    // The closure owns the address and the control handle, because this function returns while the
    // thread still runs. What it captures by reference must stay alive without its help.
    const auto failure = sys::start_detached_thread(
        "dartem-metrics", [bind_address, control = std::move(control), &panel, &query, &console] {
            listen_and_serve(bind_address, control, panel, query, console);
        });
    if (failure) {
        console.err(fmt::format("[dartem-metrics] failed to spawn thread: {}",
                                sys::system_error_text(failure->error_number)));
    }
}

}  // namespace dartem::metrics
