/*
 * Exercises the restart routes by handing built requests straight to handle_request, with no
 * socket in between. Each test starts from a fresh control state, sends requests under an
 * account's token, and then looks at the reply text, the stored restart or the audit list. Later
 * requests in a test see what earlier ones changed, so their order matters. The asked restart is
 * stored in wall-clock seconds, which is why the tests compare it with the system clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/sha256.hpp"
#include "control/accounts.hpp"
#include "control/control_state.hpp"
#include "http/reply.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {
namespace {

using http::HttpRequest;
using Json = nlohmann::json;

// A zone with no offset at any moment, so a daily time reads the same in UTC and the tests don't
// depend on the host's zone.
std::int64_t greenwich(std::int64_t) {
    return 0;
}

// Only a POST carries the JSON content type, while the bearer token is set on every request and
// decides whose rights apply.
HttpRequest request(std::string method, std::string path, std::string body, std::string token) {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    if (r.method == "POST") r.content_type = "application/json";
    r.body = std::move(body);
    r.authorization = "Bearer " + token;
    return r;
}

// Whole Unix seconds from the system clock, the scale on which a restart's time is stored; the
// control::Clock value handed to handle_request is a separate argument.
std::int64_t wall_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A panel with a daily restart a minute before midnight UTC, and an admin's and a moderator's
// accounts beside the panel's token.
class RestartRoutes : public ::testing::Test {
  protected:
    // Accounts are keyed by the SHA-256 hex of the token, so "adm1n" in a request finds ola only
    // through its digest. The table is published as a shared pointer to const, so it is replaced
    // whole instead of being edited in place.
    RestartRoutes() : control(initial()) {
        control.accounts().publish(std::make_shared<const control::AccountTable>(
            control::AccountTable{{base::sha256_hex("adm1n"), {"ola", control::Role::Admin}},
                                  {base::sha256_hex("m0d"), {"mona", control::Role::Moderator}}}));
    }
    // Static because it runs in the constructor's initializer list, before the control member
    // exists.
    static control::ControlState initial() {
        control::ControlState state;
        state.bind_addr = "127.0.0.1:7777";
        state.restart.daily = {{23, 59}};
        state.restart.utc_offset_at = greenwich;
        return state;
    }
    // The reply's status line and body.
    std::string send(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& token = "adm1n") {
        // The default token belongs to the admin's account, not to the panel, so a change is
        // recorded under the name "ola".
        const http::Reply reply = handle_request(request(method, path, body, token), control,
                                                 std::string("s3cret"), control::Clock::now());
        return std::string(reply.status) + " " + reply.body;
    }
    // Reads with the moderator's token, so each use also shows that a moderator may see the
    // report. "200 OK " is seven characters, and the JSON starts right after it. A failed status
    // check does not return, so parsing still goes ahead with whatever follows.
    Json report() {
        const std::string reply = send("GET", "/api/restart", "", "m0d");
        EXPECT_TRUE(reply.starts_with("200 OK ")) << reply;
        return Json::parse(reply.substr(7));
    }
    // Returns a copy taken under the lock, which stays usable once the lock is released.
    std::optional<control::AskedRestart> asked() {
        return control.with_lock([](const control::ControlState& s) { return s.restart.asked; });
    }
    // Keeps the order of the audit list, so a test can match the entries to its requests one by
    // one.
    std::vector<std::string> audit_outcomes() {
        return control.with_lock([](const control::ControlState& s) {
            std::vector<std::string> outcomes;
            for (const records::AuditRecord& entry : s.audit)
                outcomes.push_back(entry.route + " " + entry.outcome);
            return outcomes;
        });
    }
    control::SharedControl control;
};

TEST_F(RestartRoutes, AnAdminAsksARestartWithinBoundsAndEveryTryIsAudited) {
    struct Case {
        const char* body;
        std::string reply;
        std::optional<std::int64_t> minutes;  // of the asked restart, when one is
    };
    // 0 and 1440 are the accepted ends of the range, and 1441 and -1 lie just outside. A fraction,
    // a string, a missing value and a body that isn't an object all count as invalid minutes. In
    // the case with reason 7 the minutes are fine, so the refusal names the reason, and still no
    // restart may be stored.
    const std::vector<Case> cases = {
        {R"({"minutes":5,"reason":"aktualizacja"})", R"(200 OK {"ok":true})", 5},
        {R"({"minutes":0})", R"(200 OK {"ok":true})", 0},
        {R"({"minutes":1440,"reason":""})", R"(200 OK {"ok":true})", 1440},
        {R"({"minutes":1441})", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
        {R"({"minutes":-1})", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
        {R"({"minutes":1.5})", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
        {R"({"minutes":"5"})", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
        {R"({"reason":"x"})", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
        {R"({"minutes":5,"reason":7})", R"(400 Bad Request {"error":"invalid_reason"})",
         std::nullopt},
        {"[5]", R"(400 Bad Request {"error":"invalid_minutes"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Clears what the previous case stored; otherwise a refused request would find that
        // restart and look as if it had been accepted.
        control.with_lock([](control::ControlState& s) { s.restart.asked.reset(); });
        const std::int64_t before = wall_now();
        EXPECT_EQ(send("POST", "/api/restart", c.body), c.reply);
        const std::int64_t after = wall_now();
        const auto restart = asked();
        ASSERT_EQ(restart.has_value(), c.minutes.has_value());
        if (!restart) continue;
        // The second may change while the request runs, so the stored time is held between two
        // readings. For 5 minutes it must lie from before + 300 to after + 300.
        EXPECT_GE(restart->at, before + *c.minutes * 60);
        EXPECT_LE(restart->at, after + *c.minutes * 60);
        EXPECT_EQ(restart->by, "ola");
    }
    // Ten requests leave ten entries in the order sent, refused ones included, each ending in "ok"
    // or the error code of its reply. Clearing the asked restart between cases leaves this list
    // alone.
    EXPECT_EQ(audit_outcomes(),
              (std::vector<std::string>{
                  "POST /api/restart ok", "POST /api/restart ok", "POST /api/restart ok",
                  "POST /api/restart invalid_minutes", "POST /api/restart invalid_minutes",
                  "POST /api/restart invalid_minutes", "POST /api/restart invalid_minutes",
                  "POST /api/restart invalid_minutes", "POST /api/restart invalid_reason",
                  "POST /api/restart invalid_minutes"}));
}

TEST_F(RestartRoutes, OnlyAnAdminAsksCancelsOrSkips) {
    for (const char* path : {"/api/restart", "/api/restart/cancel", "/api/restart/skip"}) {
        SCOPED_TRACE(path);
        // The body would be valid for asking a restart, so the refusal comes from the moderator's
        // role and not from the input.
        EXPECT_EQ(send("POST", path, R"({"minutes":5})", "m0d"),
                  R"(403 Forbidden {"error":"forbidden"})");
    }
    EXPECT_EQ(asked(), std::nullopt);
    EXPECT_EQ(report()["scheduled"].is_object(), true);
}

TEST_F(RestartRoutes, TheReportShowsTheNextRestartAndACancelTakesTheAskedOneAway) {
    Json shown = report();
    EXPECT_EQ(shown["next"]["kind"], "scheduled");
    EXPECT_EQ(shown["daily"], Json::parse(R"(["23:59"])"));
    // With nothing asked, the next restart is the scheduled one, and both keys hold the same
    // object.
    EXPECT_EQ(shown["scheduled"], shown["next"]);
    EXPECT_TRUE(shown["next"]["at"].get<std::string>().ends_with("T23:59:00Z")) << shown;

    // Zero minutes makes the restart due at once, so it goes ahead of the daily one. Parsing the
    // reply undoes any escaping, so the reason must come back exactly as sent.
    ASSERT_EQ(send("POST", "/api/restart", R"({"minutes":0,"reason":"łatka <b>"})"),
              R"(200 OK {"ok":true})");
    shown = report();
    EXPECT_EQ(shown["next"]["kind"], "asked");
    EXPECT_EQ(shown["next"]["reason"], "łatka <b>");
    EXPECT_EQ(shown["next"]["by"], "ola");
    EXPECT_EQ(shown["next"]["in_secs"], 0);
    // An asked restart takes over "next" but does not replace the daily one, which stays visible
    // under "scheduled".
    EXPECT_EQ(shown["scheduled"]["kind"], "scheduled");

    EXPECT_EQ(send("POST", "/api/restart/cancel", "{}"), R"(200 OK {"ok":true})");
    EXPECT_EQ(report()["next"]["kind"], "scheduled");
    // The first cancel removed the asked restart, so the second has nothing to cancel and says so;
    // it does not touch the daily one.
    EXPECT_EQ(send("POST", "/api/restart/cancel", "{}"),
              R"(400 Bad Request {"error":"no_restart_asked"})");
}

TEST_F(RestartRoutes, ASkipMovesTheScheduledRestartOnADayEachTime) {
    const std::string first = report()["scheduled"]["at"];
    EXPECT_EQ(send("POST", "/api/restart/skip", "{}"), R"(200 OK {"ok":true})");
    const Json once = report();
    EXPECT_EQ(once["next"]["kind"], "scheduled");
    const std::int64_t in_secs = once["scheduled"]["in_secs"];
    // A daily restart is at most a day away, so after one skip it is between one and two days
    // away. The lower bound gives 120 s of slack for the time that passes between the requests.
    EXPECT_GT(in_secs, 86400 - 120);
    EXPECT_LE(in_secs, 2 * 86400);
    EXPECT_NE(once["scheduled"]["at"], first);
    // The second skip has to count from the restart the first one moved to. Counting from now
    // would skip the same day again and leave the time unchanged.
    EXPECT_EQ(send("POST", "/api/restart/skip", "{}"), R"(200 OK {"ok":true})");
    EXPECT_EQ(report()["scheduled"]["in_secs"].get<std::int64_t>() - in_secs, 86400);
}

TEST_F(RestartRoutes, WithoutDailyTimesThereIsNothingToSkip) {
    // With the daily list empty there is no next restart of either kind, so the skip is refused
    // and the report has null for both and an empty list of times.
    control.with_lock([](control::ControlState& s) { s.restart.daily.clear(); });
    EXPECT_EQ(send("POST", "/api/restart/skip", "{}"),
              R"(400 Bad Request {"error":"no_restart_scheduled"})");
    EXPECT_EQ(send("GET", "/api/restart", "", "m0d"),
              R"(200 OK {"next":null,"scheduled":null,"daily":[]})");
}

}  // namespace
}  // namespace dartem::webpanel
