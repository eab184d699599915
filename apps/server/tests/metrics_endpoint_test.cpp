// The metrics listener's answers: /metrics, /healthz and everything else.
#include "metrics/endpoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "app/control_and_listeners.hpp"

namespace dartem::metrics {
namespace {

using namespace std::chrono_literals;

// Compares whole lines, so a longer line that merely contains the wanted text does not count.
bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string got; std::getline(in, got);) {
        if (got == line) return true;
    }
    return false;
}

TEST(MetricsEndpoint, RoutesHealthAndEverythingElse) {
    control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
    const auto start = std::chrono::steady_clock::time_point{} + 5h;
    const webpanel::PanelCounts panel;
    const query::QueryCounters query;
    // The time is passed in with the request, so the age of the last heartbeat is set by the test.
    const auto answer = [&](const http::HttpRequest& request,
                            std::chrono::steady_clock::time_point now) {
        return answer_metrics_request(request, control, panel, query, now);
    };
    const auto get = [](std::string path) {
        http::HttpRequest request;
        request.method = "GET";
        request.path = std::move(path);
        return request;
    };
    // A loop that has not yet turned is reported as unavailable, so health starts out negative
    // until the first beat.
    EXPECT_EQ(answer(get("/healthz"), start).status,
              "503 Service Unavailable");  // never turned
    control.heartbeat().beat(start);
    EXPECT_EQ(answer(get("/healthz"), start + 1s),
              (http::Reply{"200 OK", "text/plain; charset=utf-8", "ok"}));
    // The last beat was at start. One second later still passes, while 2001 ms is just past the
    // two-second window.
    EXPECT_EQ(answer(get("/healthz"), start + 2001ms).status, "503 Service Unavailable");
    const http::Reply metrics = answer(get("/metrics"), start);
    EXPECT_EQ(metrics.status, "200 OK");
    EXPECT_EQ(metrics.content_type, "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(has_line(metrics.body, "# TYPE process_open_fds gauge"));
    // Paths must match exactly: a trailing slash or a query string is enough to miss the route.
    for (const std::string path : {"/", "/metrics/", "/api/state", "/healthz?x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(answer(get(path), start).status, "404 Not Found");
    }
    // The method is part of the route, so a POST to a known path gets the same 404 as an unknown
    // path.
    http::HttpRequest post = get("/metrics");
    post.method = "POST";
    EXPECT_EQ(answer(post, start).status, "404 Not Found");
}

}  // namespace
}  // namespace dartem::metrics
