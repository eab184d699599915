// The panel's counts: each request under its route's own path, or "other", and its status code.
#include "webpanel/panel_counts.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "webpanel/routes.hpp"

namespace dartem::webpanel {
namespace {

// The labels tell one count from another in the exposition, so a repeated one would give two
// counts the same name.
TEST(PanelCounts, EveryLabelValueIsUnique) {
    const auto unique = [](const auto& table) {
        // A set drops duplicates, so its size equals the table's only if no value occurs twice.
        std::set<std::string_view> seen(table.begin(), table.end());
        return seen.size() == table.size();
    };
    EXPECT_TRUE(unique(route_labels()));
    EXPECT_TRUE(unique(PANEL_STATUSES));
    EXPECT_EQ(route_labels().back(), "other");
}

// The labels are the route table's paths: each one is answered by a route, under some method.
TEST(PanelCounts, EveryRoutePathIsALabelAndEveryLabelARoute) {
    control::ControlState initial;
    const control::SharedControl control(std::move(initial));
    // Stops before the last label, "other", which is not a path.
    for (std::size_t i = 0; i + 1 < route_labels().size(); ++i) {
        const std::string_view path = route_labels()[i];
        SCOPED_TRACE(std::string(path));
        bool routed = false;
        // A path may answer to only one of the methods, so one reply other than 404 is enough. A
        // refusal with another status still shows that the path is known.
        for (const char* method : {"GET", "POST"}) {
            http::HttpRequest request;
            request.method = method;
            request.path = std::string(path);
            request.content_type = "application/json";
            routed = routed ||
                     handle_request(request, control, std::nullopt, control::Clock::now()).status !=
                         "404 Not Found";
        }
        EXPECT_TRUE(routed);
        EXPECT_EQ(route_label(path), i);
    }
}

TEST(PanelCounts, EachRequestUnderItsPathAndStatus) {
    PanelCounts counts;
    struct Case {
        std::string path;
        std::string status;
        std::string_view route;
        std::string_view code;
    };
    // Page files that exist are counted under "/", unknown ones under "other". A query string is
    // accepted after /api/events but turns /api/state into "other". 503 has no label of its own.
    for (const Case& c : std::initializer_list<Case>{
             {"/api/state", "200 OK", "/api/state", "200"},
             {"/api/bans", "401 Unauthorized", "/api/bans", "401"},
             {"/", "404 Not Found", "/", "404"},
             {"/page/main.js", "200 OK", "/", "200"},
             {"/page/nope.js", "404 Not Found", "other", "404"},
             {"/api/state?x=1", "404 Not Found", "other", "404"},
             {"/api/events?after=3", "200 OK", "/api/events", "200"},
             {"/nope", "503 Service Unavailable", "other", "other"},
         }) {
        SCOPED_TRACE(c.path + " " + c.status);
        const std::size_t route = route_label(c.path);
        const std::size_t status = status_label(c.status);
        ASSERT_EQ(route_labels()[route], c.route);
        ASSERT_EQ(PANEL_STATUSES[status], c.code);
        // The counts carry over from case to case, and two cases share "other" with 404, so the
        // check is for a rise by one and not for a fixed value.
        const std::uint64_t before = counts.requests[route][status].load();
        count_request(counts, c.path, c.status);
        EXPECT_EQ(counts.requests[route][status].load(), before + 1);
    }
}

}  // namespace
}  // namespace dartem::webpanel
