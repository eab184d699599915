// The audit trail and the event list through the panel's routes: every routed command leaves an
// entry with its outcome, and both lists answer after a sequence number.
#include <gtest/gtest.h>

#include <string>

#include "control/control_state.hpp"
#include "webpanel/report.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {
namespace {

http::HttpRequest request(std::string method, std::string path, std::string body = {}) {
    http::HttpRequest made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.content_type = "application/json";
    made.body = std::move(body);
    made.peer = "127.0.0.5";
    return made;
}

std::string body_of(const control::SharedControl& control, const http::HttpRequest& made) {
    return handle_request(made, control, std::nullopt, control::Clock::now()).body;
}

TEST(Audit, EveryRoutedCommandIsEnteredWithItsOutcomeAndNoUnroutedOne) {
    control::ControlState initial;
    control::PlayerSnapshot player;
    player.id = 3;
    player.addr = "127.0.0.3:5000";
    initial.players.push_back(player);
    const control::SharedControl control(std::move(initial));
    body_of(control, request("POST", "/api/chat", R"({"text":"hi","target_id":3})"));
    body_of(control, request("POST", "/api/kick", R"({"target_id":9})"));
    body_of(control, request("POST", "/api/ban", "{"));
    body_of(control, request("POST", "/api/nope", "{}"));
    body_of(control, request("GET", "/api/state"));
    const auto entries = control.with_lock([](const control::ControlState& state) {
        std::vector<std::string> lines;
        for (const records::AuditRecord& entry : state.audit) {
            lines.push_back(std::to_string(entry.seq) + " " + entry.by + " " + entry.from + " " +
                            entry.route + " " + entry.params + " " + entry.outcome);
        }
        EXPECT_EQ(state.audit_unstored.size(), state.audit.size());
        return lines;
    });
    EXPECT_EQ(entries, (std::vector<std::string>{
                           R"(1 panel 127.0.0.5 POST /api/chat {"target_id":3,"text":"hi"} ok)",
                           R"(2 panel 127.0.0.5 POST /api/kick {"target_id":9} invalid_target)",
                           "3 panel 127.0.0.5 POST /api/ban  bad_json",
                       }));
    // Newest last, after a number.
    const std::string after_one = body_of(control, request("GET", "/api/audit?after=1"));
    EXPECT_EQ(after_one.substr(0, 28), "{\"next\":3,\"audit\":[{\"seq\":2,") << after_one;
    EXPECT_NE(
        after_one.find("\"route\":\"POST \\/api\\/kick\",\"params\":\"{\\\"target_id\\\":9}\","
                       "\"outcome\":\"invalid_target\"},{\"seq\":3,"),
        std::string::npos)
        << after_one;
}

TEST(EventsReport, ListsTheEventsAfterANumberWithTheNewestHeld) {
    std::deque<records::EventRecord> events = {
        {4, 1'767'225'599, "join", 3, "Ala", "127.0.0.2", ""},
        {5, 1'767'225'600, "chat", 3, "Ala", "127.0.0.2", "a\"<b>"},
    };
    EXPECT_EQ(build_events_report({}, 0), "{\"next\":0,\"events\":[]}");
    EXPECT_EQ(build_events_report(events, 4),
              "{\"next\":5,\"events\":[{\"seq\":5,\"time\":\"2026-01-01T00:00:00Z\",\"kind\":"
              "\"chat\",\"player_id\":3,\"name\":\"Ala\",\"ip\":\"127.0.0.2\",\"text\":"
              "\"a\\\"\\u003cb\\u003e\"}]}");
    EXPECT_EQ(build_events_report(events, 5), "{\"next\":5,\"events\":[]}");
    // A number from before a restart without records is past everything: nothing, and "next"
    // below it says so.
    EXPECT_EQ(build_events_report(events, 90), "{\"next\":5,\"events\":[]}");

    const control::SharedControl control([&] {
        control::ControlState state;
        state.events = events;
        return state;
    }());
    for (const char* path :
         {"/api/events", "/api/events?after=", "/api/events?after=x", "/api/events?x=1&after=-1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(body_of(control, request("GET", path)), build_events_report(events, 0));
    }
    EXPECT_EQ(body_of(control, request("GET", "/api/events?x=1&after=4")),
              build_events_report(events, 4));
    // Only the lists take a query.
    EXPECT_EQ(body_of(control, request("GET", "/api/bans?after=1")), "not found");
    EXPECT_EQ(body_of(control, request("POST", "/api/events?after=1", "{}")), "not found");
}

}  // namespace
}  // namespace dartem::webpanel
