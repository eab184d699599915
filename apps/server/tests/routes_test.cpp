/*
 * Hands hand-built requests to handle_request and compares the whole reply, head and body, then
 * looks at what the call left in the control state: queued requests, listed bans and audit rows.
 * Most tests are tables that the fixture runs with a new control state for each row. Tests that
 * need accounts, a full queue, several requests in a row or a login budget build their own state
 * and call handle_request themselves. Time is passed in as an argument, so quotas, ban ends and
 * lock-outs are tested without waiting.
 */
#include "webpanel/routes.hpp"

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/sha256.hpp"
#include "control/accounts.hpp"
#include "sys/thread.hpp"

#include "control/ban_listing.hpp"
#include "control/limits.hpp"
#include "game_fixture.hpp"
#include "http/reply.hpp"
#include "page_headers.hpp"
#include "webpanel/admin_page.hpp"
#include "webpanel/report.hpp"

namespace dartem::webpanel {
namespace {

using http::HttpRequest;
using http::Reply;

// Joins head and body so that one comparison also covers the status line, the header order,
// Content-Length and any header that should not be there.
std::string bytes_of(const Reply& reply) {
    return http::response_head(reply) + reply.body;
}

// Content-Length comes from the size of the body in bytes, so the expected text stays right when a
// body is built at run time, as the state report is.
std::string json_reply(std::string_view status, std::string_view body) {
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Besides being an expected reply, this value is compared against in the table of two bans to
// decide whether a second request should be queued.
const std::string OK = json_reply("200 OK", "{\"ok\":true}");
const std::string UNAUTHORIZED = json_reply("401 Unauthorized", "{\"error\":\"unauthorized\"}");
const std::string JSON_REQUIRED =
    json_reply("415 Unsupported Media Type", "{\"error\":\"json_required\"}");
const std::string CSRF_ORIGIN = json_reply("403 Forbidden", "{\"error\":\"csrf_origin\"}");
const std::string BAD_JSON = json_reply("400 Bad Request", "{\"error\":\"bad_json\"}");
const std::string INVALID_TARGET = json_reply("400 Bad Request", "{\"error\":\"invalid_target\"}");
const std::string INVALID_IMPACT = json_reply("400 Bad Request", "{\"error\":\"invalid_impact\"}");
// The refusals of commands the panel drops by its own checks, byte for byte.
const std::string INVALID_ACTION =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_action\"}";
const std::string INVALID_CHAT =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 24\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_chat\"}";
const std::string INVALID_WORLD =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 25\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_world\"}";
const std::string INVALID_REASON =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 26\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_reason\"}";
const std::string INVALID_MINUTES =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 27\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_minutes\"}";
const std::string INVALID_IP =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\n{\"error\":\"invalid_ip\"}";
const std::string NOT_BANNED =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 22\r\n"
    "Connection: close\r\n\r\n{\"error\":\"not_banned\"}";
const std::string NOT_FOUND =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
    "Connection: close\r\n\r\nnot found";

// Sets the JSON content type, so a case reaches the checks behind that one unless it changes the
// header. Host, origin and authorization stay unset; without a token in force such a request is
// accepted.
HttpRequest post(std::string path, std::string body) {
    HttpRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.content_type = "application/json";
    request.body = std::move(body);
    return request;
}

// Leaves the content type unset, since a GET is not held to the JSON check.
HttpRequest get(std::string path) {
    HttpRequest request;
    request.method = "GET";
    request.path = std::move(path);
    return request;
}

template <class Change>
HttpRequest with(HttpRequest request, Change change) {
    // The request is a copy, so one shared request can serve many rows without a change leaking
    // into the next, and calls can be nested to apply several changes.
    change(request);
    return request;
}

// One row for Routes::run: a single request against a new control state, with the exact reply and
// the queue length it must leave behind.
struct Case {
    const char* name;
    HttpRequest request;
    // The panel's token in force for this row, not the one sent; empty means the panel runs
    // without a token.
    std::optional<std::string> token;
    std::string reply;
    // Zero by default, so a row that expects a refusal also checks that nothing was queued.
    std::size_t queued = 0;  // requests the command left in the control state
};

class Routes : public ::testing::Test {
  protected:
    // The one instant given both to the requests in run and to the expected report, so that the
    // two uptimes are measured up to the same moment.
    const control::TimePoint now = control::Clock::now();

    // Builds the expected body with the same function the panel uses for its report. A match
    // therefore shows that the route serves the report, not that the report's contents are right.
    std::string report_reply() {
        return json_reply("200 OK",
                          build_state_report(initial(), uptime_secs(initial().started, now)));
    }

    control::ControlState initial() {
        control::ControlState state;
        state.bind_addr = "127.0.0.1:7777";
        control::PlayerSnapshot player;
        player.id = 3;
        player.name = "ana";
        player.addr = "127.0.0.3:5000";
        player.ip = records::parse_ip("127.0.0.3").value();
        state.players.push_back(player);
        // No end time makes this ban permanent, which the ban list shows as a null
        // expires_in_secs. Its creation second is the one the list must print as
        // 2023-11-14T22:13:20Z.
        state.bans.push_back(control::BanEntry{records::parse_ip("127.0.0.5").value(), "bo", "spam",
                                               std::nullopt, "panel", 1'700'000'000});
        return state;
    }

    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Built anew for each row, so the queue length below counts this one request and a ban
            // or kick of an earlier row has no effect.
            const control::SharedControl control(initial());
            const Reply reply = handle_request(c.request, control, c.token, now);
            EXPECT_EQ(bytes_of(reply), c.reply);
            // Read under the lock like any other use of the state; the size is copied out before
            // the lock is let go.
            EXPECT_EQ(control.with_lock(
                          [](control::ControlState& s) { return s.pending_requests.size(); }),
                      c.queued);
        }
    }
};

// An optional, so that it can be given as a row's token as it stands; tests that need the text
// itself dereference it.
const std::optional<std::string> TOKEN = "s3cret";

// Rows that break two rules at once show which check answers first. A text/plain body without a
// token gets 401 and not 415; an unknown path without a content type but with the right token gets
// 415 and not 404; text/plain with a foreign origin gets 415 and not 403.
TEST_F(Routes, ChecksComeInOrderTokenContentTypeOriginRoute) {
    // Takes the whole header value, scheme included, which lets the same helper send another
    // scheme or a scheme with nothing behind it.
    const auto bearer = [](std::string value) {
        return [value](HttpRequest& r) { r.authorization = value; };
    };
    const auto plain_text = [](HttpRequest& r) { r.content_type = "text/plain"; };
    const auto no_type = [](HttpRequest& r) { r.content_type.clear(); };
    // A valid command, so any refusal in the rows that use it comes from the headers and not from
    // the body.
    const auto chat = post("/api/chat", "{\"text\":\"hi\"}");
    // The scheme must be spelled exactly Bearer, while blanks around the token are dropped, the
    // wide space U+3000 included. The content type is compared without regard to case and without
    // its parameters. Without a token in force a wrong Authorization header is ignored, not
    // refused.
    run({
        {"no token in force: accepted without authorization", chat, std::nullopt, OK, 1},
        {"no token in force: authorization ignored", with(chat, bearer("Bearer wrong")),
         std::nullopt, OK, 1},
        {"token, no authorization", chat, TOKEN, UNAUTHORIZED},
        {"token with blanks around it", with(chat, bearer("Bearer  \t s3cret \u3000")), TOKEN, OK,
         1},
        {"lower-case scheme", with(chat, bearer("bearer s3cret")), TOKEN, UNAUTHORIZED},
        {"scheme alone", with(chat, bearer("Bearer")), TOKEN, UNAUTHORIZED},
        {"scheme and blanks", with(chat, bearer("Bearer    ")), TOKEN, UNAUTHORIZED},
        {"another scheme", with(chat, bearer("Basic s3cret")), TOKEN, UNAUTHORIZED},
        {"token plus a character", with(chat, bearer("Bearer s3cretx")), TOKEN, UNAUTHORIZED},
        {"state without token", get("/api/state"), TOKEN, UNAUTHORIZED},
        {"unknown API path with token", with(post("/api/nope", "{}"), bearer("Bearer s3cret")),
         TOKEN, NOT_FOUND},
        {"unknown API path without content type",
         with(with(post("/api/nope", "{}"), bearer("Bearer s3cret")), no_type), TOKEN,
         JSON_REQUIRED},
        {"unknown API path without token", post("/api/nope", "{}"), TOKEN, UNAUTHORIZED},
        {"token before content type", with(chat, plain_text), TOKEN, UNAUTHORIZED},
        {"content type in any case with parameters",
         with(chat, [](HttpRequest& r) { r.content_type = "Application/JSON; charset=UTF-8"; }),
         std::nullopt, OK, 1},
        {"text/plain even with a JSON body", with(chat, plain_text), std::nullopt, JSON_REQUIRED},
        {"content type before origin",
         with(with(chat, plain_text), [](HttpRequest& r) { r.origin = "null"; }), std::nullopt,
         JSON_REQUIRED},
        {"origin of another host",
         with(post("/api/world", "{\"hour\":3}"),
              [](HttpRequest& r) {
                  // The ports agree and only the address differs, which is enough for a refusal.
                  r.origin = "http://10.0.0.2:7778";
                  r.host = "127.0.0.1:7778";
              }),
         std::nullopt, CSRF_ORIGIN},
        {"matching origin",
         with(post("/api/world", "{\"hour\":3}"),
              [](HttpRequest& r) {
                  // The origin matches when what follows its scheme equals the Host header, port
                  // included.
                  r.origin = "http://127.0.0.1:7778";
                  r.host = "127.0.0.1:7778";
              }),
         std::nullopt, OK, 1},
        {"no origin header",
         with(post("/api/world", "{\"hour\":3}"),
              [](HttpRequest& r) { r.host = "127.0.0.1:7778"; }),
         std::nullopt, OK, 1},
        {"origin null",
         with(chat,
              [](HttpRequest& r) {
                  // Browsers send the word null for an origin they will not name, for instance
                  // from a sandboxed frame. It must count as foreign, unlike a request with no
                  // Origin header at all, which the row above accepts.
                  r.origin = "null";
                  r.host = "127.0.0.1:7778";
              }),
         std::nullopt, CSRF_ORIGIN},
        {"GET of the state passes no POST checks",
         with(get("/api/state"), [](HttpRequest& r) { r.origin = "null"; }), std::nullopt,
         report_reply()},
    });
}

// Paths and methods are matched exactly: a trailing slash, a query string, another case or HEAD
// gives 404. The token is asked for under /api/ only, so the page and its modules load before
// anyone has logged in, and /api without the final slash counts as outside and gets a plain 404
// even with a token in force.
TEST_F(Routes, TheAdminPageAndNotFound) {
    using testing::PAGE_HEADERS;
    // Taken from the panel itself, so changes to the page's text need no change here; what is
    // checked is the status, the headers and that the text arrives whole.
    const std::string page(admin_page_text());
    // The page headers are whole lines with their own line ends, because the single line break
    // added after them has to form the blank line before the body.
    const std::string page_reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(page.size()) + "\r\nConnection: close\r\n" + std::string(PAGE_HEADERS) +
        "\r\n" + page;
    // The lookup result is dereferenced without a check, so this module must be among the page's
    // files for the test to run at all.
    const std::string main_module(find_page_file("/page/main.js")->text);
    const std::string main_module_reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/javascript; charset=utf-8\r\n"
        "Content-Length: " +
        std::to_string(main_module.size()) + "\r\nConnection: close\r\n" +
        std::string(PAGE_HEADERS) + "\r\n" + main_module;
    // Under /api/ a missing token answers before the method is looked at, which is why the OPTIONS
    // row gets 401 and not 404. POST to the root has neither token nor content type and still gets
    // 404, as those checks belong to the API. The ban row turns 1'700'000'000 seconds since 1970
    // into its UTC text, and the samples row shows an empty list until a first sample is taken.
    run({
        {"the page", get("/"), std::nullopt, page_reply},
        {"the page needs no token", get("/"), TOKEN, page_reply},
        {"its modules need no token either", get("/page/main.js"), TOKEN, main_module_reply},
        {"a module the page does not have", get("/page/nope.js"), TOKEN, NOT_FOUND},
        {"HEAD of a module", with(get("/page/main.js"), [](HttpRequest& r) { r.method = "HEAD"; }),
         std::nullopt, NOT_FOUND},
        {"trailing slash", get("/api/state/"), std::nullopt, NOT_FOUND},
        {"query string", get("/api/state?x=1"), std::nullopt, NOT_FOUND},
        {"other page", get("/index.html"), std::nullopt, NOT_FOUND},
        {"HEAD", with(get("/"), [](HttpRequest& r) { r.method = "HEAD"; }), std::nullopt,
         NOT_FOUND},
        {"lower-case method", with(get("/"), [](HttpRequest& r) { r.method = "get"; }),
         std::nullopt, NOT_FOUND},
        {"empty method", with(get("/"), [](HttpRequest& r) { r.method.clear(); }), std::nullopt,
         NOT_FOUND},
        {"POST / passes no checks",
         with(post("/", ""), [](HttpRequest& r) { r.content_type.clear(); }), TOKEN, NOT_FOUND},
        {"POST of the state", post("/api/state", "{}"), std::nullopt, NOT_FOUND},
        {"GET of a command", get("/api/chat"), std::nullopt, NOT_FOUND},
        {"GET of the ban command", get("/api/ban"), std::nullopt, NOT_FOUND},
        {"POST of the ban list", post("/api/bans", "{}"), std::nullopt, NOT_FOUND},
        {"ban list needs the token", get("/api/bans"), TOKEN, UNAUTHORIZED},
        {"the ban list",
         with(get("/api/bans"), [](HttpRequest& r) { r.authorization = "Bearer s3cret"; }), TOKEN,
         json_reply("200 OK",
                    "{\"bans\":[{\"ip\":\"127.0.0.5\",\"name\":\"bo\",\"reason\":"
                    "\"spam\",\"expires_in_secs\":null,\"by\":\"panel\",\"created\":"
                    "\"2023-11-14T22:13:20Z\"}]}")},
        {"POST of the samples", post("/api/samples", "{}"), std::nullopt, NOT_FOUND},
        {"samples need the token", get("/api/samples"), TOKEN, UNAUTHORIZED},
        {"no sample before the first ten seconds",
         with(get("/api/samples"), [](HttpRequest& r) { r.authorization = "Bearer s3cret"; }),
         TOKEN,
         json_reply("200 OK", "{\"interval_secs\":10,\"uptime_secs\":" +
                                  std::to_string(uptime_secs(initial().started, now)) +
                                  ",\"samples\":[]}")},
        {"OPTIONS preflight with a token",
         with(get("/api/chat"), [](HttpRequest& r) { r.method = "OPTIONS"; }), TOKEN, UNAUTHORIZED},
        {"upper-case API path", post("/API/chat", "{\"text\":\"x\"}"), std::nullopt, NOT_FOUND},
        {"too short for /api/", get("/api"), TOKEN, NOT_FOUND},
    });
}

// Separates three kinds of refusal: text that is not one JSON value is bad_json on every route
// tried here, JSON of the wrong shape or range gets the command's own error, and a well-formed
// request for someone who is not there gets the same error as a malformed target. Each refusal
// must also leave the queue empty.
TEST_F(Routes, CommandBodies) {
    // A missing field is not the same as a bad one: a ban without minutes is accepted while 0
    // minutes is refused. Texts have a bound of 200 bytes, so 201 characters fail for a chat and
    // for a kick's reason, yet an empty chat passes. An impact may name target 0, which a kick may
    // not. The ghost takes even an array and answers OK with nothing queued, since it does not go
    // through the loop's queue. A ban by address needs no player at that address.
    run({
        {"empty body", post("/api/chat", ""), std::nullopt, BAD_JSON},
        {"open brace", post("/api/ghost", "{"), std::nullopt, BAD_JSON},
        {"text after the value", post("/api/world", "{} x"), std::nullopt, BAD_JSON},
        {"two values", post("/api/kick", "{}{}"), std::nullopt, BAD_JSON},
        {"kick 0", post("/api/kick", "{\"target_id\":0}"), std::nullopt, INVALID_TARGET},
        {"kick 65536", post("/api/kick", "{\"target_id\":65536}"), std::nullopt, INVALID_TARGET},
        {"kick -1", post("/api/kick", "{\"target_id\":-1}"), std::nullopt, INVALID_TARGET},
        {"kick 1.5", post("/api/kick", "{\"target_id\":1.5}"), std::nullopt, INVALID_TARGET},
        {"kick 1.0", post("/api/kick", "{\"target_id\":1.0}"), std::nullopt, INVALID_TARGET},
        {"kick \"3\"", post("/api/kick", "{\"target_id\":\"3\"}"), std::nullopt, INVALID_TARGET},
        {"kick without target", post("/api/kick", "{}"), std::nullopt, INVALID_TARGET},
        {"kick of an array", post("/api/kick", "[]"), std::nullopt, INVALID_TARGET},
        {"kick of nobody", post("/api/kick", "{\"target_id\":1}"), std::nullopt, INVALID_TARGET},
        {"kick 65535 of nobody", post("/api/kick", "{\"target_id\":65535}"), std::nullopt,
         INVALID_TARGET},
        {"kick 3", post("/api/kick", "{\"target_id\":3}"), std::nullopt, OK, 1},
        {"kick with a reason", post("/api/kick", "{\"target_id\":3,\"reason\":\"bye\"}"),
         std::nullopt, OK, 1},
        {"kick with a long reason",
         post("/api/kick", "{\"target_id\":3,\"reason\":\"" + std::string(201, 'r') + "\"}"),
         std::nullopt, INVALID_REASON},
        {"impact accepted", post("/api/impact", "{\"target_id\":0,\"damage\":25,\"bone\":-1}"),
         std::nullopt, OK, 1},
        {"impact rejected", post("/api/impact", "{\"target_id\":0,\"damage\":1001,\"bone\":-1}"),
         std::nullopt, INVALID_IMPACT},
        {"impact of a number", post("/api/impact", "42"), std::nullopt, INVALID_IMPACT},
        {"ghost of an array", post("/api/ghost", "[]"), std::nullopt, OK},
        {"world of a number", post("/api/world", "42"), std::nullopt, INVALID_WORLD},
        {"world hour 25", post("/api/world", "{\"hour\":25}"), std::nullopt, INVALID_WORLD},
        {"world weather that does not parse",
         post("/api/world", "{\"hour\":6,\"weather_hash\":\"deszcz\"}"), std::nullopt,
         INVALID_WORLD},
        {"action for nobody", post("/api/action", "{\"target_id\":9,\"action\":\"heal\"}"),
         std::nullopt, INVALID_ACTION},
        {"action -3", post("/api/action", "{\"target_id\":-3,\"action\":\"respawn\"}"),
         std::nullopt, INVALID_ACTION},
        {"blank action", post("/api/action", "{\"action\":\" \"}"), std::nullopt, INVALID_ACTION},
        {"chat over 200 bytes", post("/api/chat", "{\"text\":\"" + std::string(201, 'x') + "\"}"),
         std::nullopt, INVALID_CHAT},
        {"chat of a number", post("/api/chat", "{\"text\":5}"), std::nullopt, INVALID_CHAT},
        {"ban", post("/api/ban", "{\"target_id\":3,\"minutes\":10,\"reason\":\"x\"}"), std::nullopt,
         OK, 1},
        {"ban of nobody", post("/api/ban", "{\"target_id\":4}"), std::nullopt, INVALID_TARGET},
        {"ban by address", post("/api/ban", "{\"ip\":\"127.0.0.40\"}"), std::nullopt, OK, 1},
        {"ban of no address", post("/api/ban", "{\"ip\":\"127.0.0\"}"), std::nullopt, INVALID_IP},
        {"ban for 0 minutes", post("/api/ban", "{\"target_id\":3,\"minutes\":0}"), std::nullopt,
         INVALID_MINUTES},
        {"ban with bad JSON", post("/api/ban", "{"), std::nullopt, BAD_JSON},
        {"unban", post("/api/unban", "{\"ip\":\"127.0.0.5\"}"), std::nullopt, OK, 1},
        {"unban of an address not banned", post("/api/unban", "{\"ip\":\"127.0.0.6\"}"),
         std::nullopt, NOT_BANNED},
        {"unban of no address", post("/api/unban", "{\"ip\":\"x\"}"), std::nullopt, INVALID_IP},
        {"action", post("/api/action", "{\"target_id\":3,\"action\":\"heal\"}"), std::nullopt, OK,
         1},
        {"chat", post("/api/chat", " {\"text\":\"\"} "), std::nullopt, OK, 1},
    });
}

// A body nested past the bound is refused whole, before it is parsed: a tree that deep would be
// walked by recursion. Brackets inside a string are text and nest nothing.
TEST_F(Routes, JsonNestedPastTheBoundIsBadJson) {
    // For depth 2 this gives [[]], so the number asked for is the number of arrays open at the
    // deepest point.
    const auto arrays = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // For depth 2 this gives {"a":{"a":1}}; the number in the middle adds no level of its own.
    const auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i)
            text += "{\"a\":";
        return text + "1" + std::string(depth, '}');
    };
    // Left unclosed on purpose, so a scan that took them for nesting would see them all open at
    // once. At 100 bytes they still fit the chat's bound of 200.
    const std::string brackets(100, '[');
    // The ghost route accepts any JSON value, so at the bound and one past it the reply depends on
    // the depth alone. Arrays and objects share one count: a single array around MAX_JSON_DEPTH
    // objects is already too deep. In the last row the escaped quote must not end the string and
    // the escaped backslash must not hide the quote that does, or the brackets would be counted.
    run({
        {"arrays at the bound", post("/api/ghost", arrays(MAX_JSON_DEPTH)), std::nullopt, OK},
        {"arrays past the bound", post("/api/ghost", arrays(MAX_JSON_DEPTH + 1)), std::nullopt,
         BAD_JSON},
        {"objects at the bound", post("/api/ghost", objects(MAX_JSON_DEPTH)), std::nullopt, OK},
        {"objects past the bound", post("/api/ghost", objects(MAX_JSON_DEPTH + 1)), std::nullopt,
         BAD_JSON},
        {"arrays and objects past the bound",
         post("/api/ghost", "[" + objects(MAX_JSON_DEPTH) + "]"), std::nullopt, BAD_JSON},
        {"2000 arrays closed", post("/api/chat", arrays(2000)), std::nullopt, BAD_JSON},
        {"2000 arrays left open", post("/api/chat", std::string(2000, '[')), std::nullopt,
         BAD_JSON},
        {"brackets in a text", post("/api/chat", "{\"text\":\"" + brackets + "\"}"), std::nullopt,
         OK, 1},
        {"brackets after an escaped quote",
         post("/api/chat", "{\"text\":\"\\\"" + brackets + "\\\\\"}"), std::nullopt, OK, 1},
    });
}

// On a connection thread's small stack, a deeply nested body gets its refusal whatever the route
// and the login: the panel's, and a viewer's, refused by its role and audited.
TEST_F(Routes, ADeepBodyIsAnsweredOnAConnectionsStack) {
    // Balanced and valid as JSON, so the refusal can only come from its depth.
    const std::string deep = std::string(4000, '[') + std::string(4000, ']');
    const std::string viewer_token = "v1ewer";
    const control::SharedControl control(initial());
    // Accounts are looked up by the SHA-256 hex of their token, so the table is keyed by the hash
    // while the request sends the token itself. The table is published as a shared pointer to a
    // constant object and is replaced whole, not edited.
    control.accounts().publish(std::make_shared<const control::AccountTable>(
        control::AccountTable{{base::sha256_hex(viewer_token), {"vera", control::Role::Viewer}}}));
    const auto by = [&](std::string path, const std::string& token) {
        return with(post(std::move(path), deep),
                    [&](HttpRequest& r) { r.authorization = "Bearer " + token; });
    };
    // The viewer's row expects forbidden and not bad_json: the role decides the reply even though
    // the body would have been refused as well.
    const std::vector<std::pair<HttpRequest, std::string>> cases = {
        {by("/api/chat", *TOKEN), BAD_JSON},
        {by("/api/ban", *TOKEN), BAD_JSON},
        {by("/api/chat", viewer_token), json_reply("403 Forbidden", "{\"error\":\"forbidden\"}")},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request.path + " " + request.authorization);
        // A detached thread cannot be joined, so the promise carries its reply back and the future
        // makes the loop wait for it.
        std::promise<std::string> answered;
        auto reply = answered.get_future();
        // An empty result means the thread was started. This has to be an assertion that ends the
        // test, because without a thread nobody would fulfil the promise and the wait below would
        // never end. The request is copied into the closure by name, as a structured binding
        // cannot be captured by a default capture before C++20.
        ASSERT_EQ(
            sys::start_detached_thread(
                "",
                [&, request = request] {
                    answered.set_value(bytes_of(handle_request(request, control, TOKEN, now)));
                },
                sys::SMALL_STACK_BYTES),
            std::nullopt);
        EXPECT_EQ(reply.get(), expected);
    }
}

// With the loop's queue full, every command the loop would carry out is refused as busy and
// changes nothing, the world shown included; the ghost, which the loop does not queue, still goes.
TEST_F(Routes, AFullQueueRefusesCommandsAsBusyAndChangesNothing) {
    const std::string busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 16\r\nConnection: close\r\n\r\n{\"error\":\"busy\"}";
    // The kick of player 9 gets its own error and not busy, so a command is checked for validity
    // before the queue is asked for room. The time of 6:30 is chosen to differ from the starting
    // 12:00, which lets the checks below notice a world changed by a refused command.
    const std::vector<std::pair<HttpRequest, std::string>> cases = {
        {post("/api/world", "{\"hour\":6,\"minute\":30}"), busy},
        {post("/api/action", "{\"target_id\":3,\"action\":\"heal\"}"), busy},
        {post("/api/impact", "{\"target_id\":0,\"damage\":25,\"bone\":-1}"), busy},
        {post("/api/chat", "{\"text\":\"hi\"}"), busy},
        {post("/api/kick", "{\"target_id\":3}"), busy},
        {post("/api/ban", "{\"target_id\":3}"), busy},
        {post("/api/unban", "{\"ip\":\"127.0.0.5\"}"), busy},
        {post("/api/kick", "{\"target_id\":9}"), INVALID_TARGET},
        {post("/api/ghost", "{\"offset_x\":1}"), OK},
    };
    for (const auto& [request, expected] : cases) {
        SCOPED_TRACE(request.path + " " + request.body);
        control::ControlState state = initial();
        // Filled exactly to the bound with requests that are never carried out, since no loop runs
        // in this test.
        state.pending_requests.assign(control::MAX_PENDING_REQUESTS, control::ChatRequest{"x"});
        const control::SharedControl control(state);
        EXPECT_EQ(bytes_of(handle_request(request, control, std::nullopt, now)), expected);
        control.with_lock([](const control::ControlState& after) {
            // Still exactly at the bound: the refused command was not added, and no waiting one
            // was dropped to make room for it.
            EXPECT_EQ(after.pending_requests.size(), control::MAX_PENDING_REQUESTS);
            EXPECT_EQ(after.world_hour, 12);
            EXPECT_EQ(after.world_minute, 0);
        });
    }
    // One place short of the bound, the command is queued.
    control::ControlState state = initial();
    // Together with the row above, this pins the edge: bound minus one leaves room for one more,
    // the bound itself for none.
    state.pending_requests.assign(control::MAX_PENDING_REQUESTS - 1, control::ChatRequest{"x"});
    const control::SharedControl control(state);
    EXPECT_EQ(bytes_of(handle_request(post("/api/chat", "{\"text\":\"hi\"}"), control, std::nullopt,
                                      now)),
              OK);
}

// While the store holds its bound of kept records unwritten, a ban, an unban, a warning or a note
// is refused before it is queued, and the refusal audited; commands that keep nothing still go.
TEST_F(Routes, AStoreFullOfKeptRecordsRefusesTheCommandsThatMakeOne) {
    const std::string store_unavailable =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: 29\r\nConnection: close\r\n\r\n{\"error\":\"store_unavailable\"}";
    // One row: a request, how many kept records are waiting when it arrives, and the reply, queue
    // length and audit outcome it must lead to.
    struct Full {
        HttpRequest request;
        // Set directly in the control state, in place of a store that has fallen behind.
        std::uint64_t waiting;
        std::string reply;
        std::size_t queued;
        std::string audited;
    };
    constexpr std::uint64_t bound = control::MAX_KEPT_WRITES_WAITING;
    // At the bound and above it the command is refused, so the check must not be a test for
    // equality; one below it still goes. Chat and kick pass with the store full because they make
    // no kept record.
    const std::vector<Full> cases = {
        {post("/api/ban", "{\"target_id\":3}"), bound, store_unavailable, 0, "store_unavailable"},
        {post("/api/ban", "{\"ip\":\"10.0.0.9\"}"), bound + 7, store_unavailable, 0,
         "store_unavailable"},
        {post("/api/unban", "{\"ip\":\"127.0.0.5\"}"), bound, store_unavailable, 0,
         "store_unavailable"},
        {post("/api/warn", "{\"target_id\":3,\"reason\":\"spam\"}"), bound, store_unavailable, 0,
         "store_unavailable"},
        {post("/api/note", "{\"name\":\"ana\",\"ip\":\"127.0.0.3\",\"text\":\"x\"}"), bound,
         store_unavailable, 0, "store_unavailable"},
        {post("/api/chat", "{\"text\":\"hi\"}"), bound, OK, 1, "ok"},
        {post("/api/kick", "{\"target_id\":3}"), bound, OK, 1, "ok"},
        {post("/api/ban", "{\"target_id\":3}"), bound - 1, OK, 1, "ok"},
        {post("/api/note", "{\"name\":\"ana\",\"ip\":\"127.0.0.3\",\"text\":\"x\"}"), bound - 1, OK,
         1, "ok"},
    };
    for (const Full& c : cases) {
        SCOPED_TRACE(c.request.path + " " + c.request.body + " with " + std::to_string(c.waiting));
        const control::SharedControl control(initial());
        // Set before the request, since handle_request reads the counter to decide whether another
        // kept record may be made.
        control.kept_writes_waiting().store(c.waiting);
        EXPECT_EQ(bytes_of(handle_request(c.request, control, std::nullopt, now)), c.reply);
        control.with_lock([&](const control::ControlState& after) {
            EXPECT_EQ(after.pending_requests.size(), c.queued);
            // Exactly one row for each request, accepted or refused. The assertion stops here on
            // an empty list, because the next line reads its last element.
            ASSERT_EQ(after.audit_unstored.size(), 1u);
            EXPECT_EQ(after.audit_unstored.back().outcome, c.audited);
            // A refused ban is not listed, and a refused unban leaves the ban listed.
            EXPECT_EQ(control::listed_count(after),
                      c.request.path == "/api/ban" && c.queued ? 2u : 1u);
        });
    }
}

TEST_F(Routes, UptimeCountsFromTheStartKeptInTheControlState) {
    control::ControlState state = initial();
    // Twenty and a half seconds must come out as 20, so the uptime is cut down to whole seconds
    // and not rounded up to 21.
    state.started = now - std::chrono::milliseconds(20500);
    const control::SharedControl control(state);
    const Reply reply = handle_request(get("/api/state"), control, std::nullopt, now);
    // The commas on both sides make the match cover the whole number and its place between two
    // fields; without the last one, 200 would match too.
    EXPECT_NE(reply.body.find(",\"uptime_secs\":20,"), std::string::npos) << reply.body;
}

// Without a token, a page that rebinds its own host name to 127.0.0.1 could drive the API.
TEST_F(Routes, WithoutATokenTheApiDemandsALoopbackHost) {
    // Sets only the Host header and leaves the origin unset, so a refusal in these rows comes from
    // the host check.
    const auto host = [](HttpRequest request, std::string value) {
        request.host = std::move(value);
        return request;
    };
    const auto chat = post("/api/chat", "{\"text\":\"hi\"}");
    const std::string report = report_reply();
    run({
        {"no host header", chat, std::nullopt, OK, 1},
        {"127.0.0.1 with port", host(chat, "127.0.0.1:7778"), std::nullopt, OK, 1},
        {"127.9.8.7 without port", host(chat, "127.9.8.7"), std::nullopt, OK, 1},
        {"[::1] with port", host(chat, "[::1]:7778"), std::nullopt, OK, 1},
        {"localhost in capitals", host(chat, "LocalHost:7778"), std::nullopt, OK, 1},
        {"rebound name", host(chat, "evil.example:7778"), std::nullopt, CSRF_ORIGIN},
        {"rebound name on GET", host(get("/api/state"), "evil.example"), std::nullopt, CSRF_ORIGIN},
        {"rebound name on an unknown path", host(get("/api/x"), "evil.example"), std::nullopt,
         CSRF_ORIGIN},
        {"loopback GET", host(get("/api/state"), "127.0.0.1:7778"), std::nullopt, report},
        {"other address", host(chat, "10.0.0.2:7778"), std::nullopt, CSRF_ORIGIN},
        {"leading zeros", host(chat, "127.0.0.01:7778"), std::nullopt, CSRF_ORIGIN},
        {"longer name", host(chat, "localhost.evil:80"), std::nullopt, CSRF_ORIGIN},
        {"bad port", host(chat, "127.0.0.1:x"), std::nullopt, CSRF_ORIGIN},
        {"empty port", host(chat, "localhost:"), std::nullopt, CSRF_ORIGIN},
        {"other IPv6", host(chat, "[::2]:7778"), std::nullopt, CSRF_ORIGIN},
        {"outside the API", host(get("/"), "evil.example"), std::nullopt,
         bytes_of(handle_request(get("/"), control::SharedControl(initial()), std::nullopt, now))},
        {"a token in force skips the host check",
         with(host(chat, "evil.example"),
              [](HttpRequest& r) { r.authorization = "Bearer s3cret"; }),
         TOKEN, OK, 1},
    });
}

// Two bans of one address through the route, by the panel's token and the accounts' of each role:
// the second must end no earlier and come from no lower a role, and a refusal is audited.
TEST_F(Routes, ABanOverAnotherNeedsNoShorterATimeAndNoLowerARole) {
    const std::string forbidden = json_reply("403 Forbidden", "{\"error\":\"forbidden\"}");
    // Maps the name expected in the audit to the token sent. The panel's own token belongs to no
    // account and is audited as panel.
    const std::map<std::string, std::string> tokens = {
        {"mona", "m0derator"}, {"adam", "adm1n"}, {"panel", *TOKEN}};
    // Two bans sent one after the other to the same control state; the reply is the second one's,
    // as the first must succeed.
    struct TwoBans {
        std::string first_by;
        std::string first;
        std::string second_by;
        std::string second;
        std::string reply;
    };
    // Both conditions have to hold. A moderator's 1440 minutes over an admin's 60 fails on the
    // role although it lasts longer, and the panel's 30 over an admin's 60 fails on the time
    // although the role is no lower. An equal end is enough. A permanent ban outlasts any number
    // of minutes, so even 525600, a year, over it is refused, while permanent over permanent is
    // accepted.
    const std::vector<TwoBans> cases = {
        {"panel", R"({"ip":"127.0.0.60"})", "mona", R"({"ip":"127.0.0.60","minutes":1})",
         forbidden},
        {"adam", R"({"ip":"127.0.0.60","minutes":60})", "mona",
         R"({"ip":"127.0.0.60","minutes":1440})", forbidden},
        {"adam", R"({"ip":"127.0.0.60","minutes":60})", "panel",
         R"({"ip":"127.0.0.60","minutes":30})", forbidden},
        {"adam", R"({"ip":"127.0.0.60","minutes":60})", "panel",
         R"({"ip":"127.0.0.60","minutes":60})", OK},
        {"adam", R"({"ip":"127.0.0.60"})", "panel", R"({"ip":"127.0.0.60","minutes":525600})",
         forbidden},
        {"adam", R"({"ip":"127.0.0.60"})", "panel", R"({"ip":"127.0.0.60"})", OK},
        {"mona", R"({"ip":"127.0.0.60","minutes":60})", "mona",
         R"({"ip":"127.0.0.60","minutes":59})", forbidden},
        {"mona", R"({"ip":"127.0.0.60","minutes":60})", "mona",
         R"({"ip":"127.0.0.60","minutes":60})", OK},
        {"mona", R"({"ip":"127.0.0.60","minutes":60})", "adam", R"({"ip":"127.0.0.60"})", OK},
        // By player: the address is the player's, its ban the same one.
        {"adam", R"({"ip":"127.0.0.3"})", "mona", R"({"target_id":3,"minutes":1440})", forbidden},
        // The stored ban the control state starts with counts as an admin's.
        {"mona", R"({"ip":"127.0.0.61","minutes":1})", "mona",
         R"({"ip":"127.0.0.5","minutes":1440})", forbidden},
    };
    // Looks the token up with at, so a misspelt name in a row throws instead of sending an empty
    // token.
    const auto by = [&](const std::string& name, const std::string& body) {
        return with(post("/api/ban", body),
                    [&](HttpRequest& r) { r.authorization = "Bearer " + tokens.at(name); });
    };
    for (const TwoBans& c : cases) {
        SCOPED_TRACE(c.first_by + " " + c.first + " then " + c.second_by + " " + c.second);
        const control::SharedControl control(initial());
        // Published again for each row, as the accounts belong to the control state that was just
        // built. The panel's token is not in the table; it is given to handle_request on its own.
        control.accounts().publish(
            std::make_shared<const control::AccountTable>(control::AccountTable{
                {base::sha256_hex(tokens.at("mona")), {"mona", control::Role::Moderator}},
                {base::sha256_hex(tokens.at("adam")), {"adam", control::Role::Admin}}}));
        // Must succeed, or the second ban would have nothing to be measured against. Both calls
        // use the same instant, which is why equal minutes give exactly equal ends.
        ASSERT_EQ(bytes_of(handle_request(by(c.first_by, c.first), control, TOKEN, now)), OK);
        EXPECT_EQ(bytes_of(handle_request(by(c.second_by, c.second), control, TOKEN, now)),
                  c.reply);
        control.with_lock([&](const control::ControlState& state) {
            ASSERT_FALSE(state.audit.empty());
            // The last row belongs to the second ban; name and outcome are joined so that one
            // comparison shows both when it fails.
            EXPECT_EQ(state.audit.back().by + " " + state.audit.back().outcome,
                      c.second_by + " " + (c.reply == OK ? "ok" : "forbidden"));
            // The first ban is still waiting in the queue when the second is judged, so the
            // comparison works on the list of bans and not on what the loop has carried out.
            EXPECT_EQ(state.pending_requests.size(), c.reply == OK ? 2u : 1u);
        });
    }
}

// Past its hourly number a moderator's ban is refused with 429 and audited; an admin's is not.
TEST_F(Routes, AModeratorPastItsHourlyNumberIsRateLimited) {
    const std::string rate_limited =
        "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
        "Content-Length: 24\r\nConnection: close\r\n\r\n{\"error\":\"rate_limited\"}";
    control::ControlState state = initial();
    // A small quota keeps the script short: the third ban within the hour is the first one over
    // it.
    state.ban_quota.per_hour = 2;
    const control::SharedControl control(state);
    control.accounts().publish(std::make_shared<const control::AccountTable>(control::AccountTable{
        {base::sha256_hex("m0derator"), {"mona", control::Role::Moderator}}}));
    // Takes the moment as an argument, so the hour passes without waiting. The moderator bans a
    // different address each time, which keeps the rule on banning over an earlier ban out of this
    // test.
    const auto ban = [&](const std::string& token, const std::string& address,
                         control::TimePoint at) {
        const HttpRequest request =
            with(post("/api/ban", "{\"ip\":\"" + address + "\",\"minutes\":5}"),
                 [&](HttpRequest& r) { r.authorization = "Bearer " + token; });
        return bytes_of(handle_request(request, control, TOKEN, at));
    };
    using namespace std::chrono_literals;
    EXPECT_EQ(ban("m0derator", "127.0.0.70", now), OK);
    EXPECT_EQ(ban("m0derator", "127.0.0.71", now + 1min), OK);
    EXPECT_EQ(ban("m0derator", "127.0.0.72", now + 2min), rate_limited);
    // Only the two accepted bans are queued, while the refused one leaves its trace in the audit
    // alone.
    control.with_lock([](const control::ControlState& s) {
        EXPECT_EQ(s.audit.back().outcome, "rate_limited");
        EXPECT_EQ(s.pending_requests.size(), 2u);
    });
    // The same address at the same minute as the refused ban, so the sender is the only
    // difference.
    EXPECT_EQ(ban(*TOKEN, "127.0.0.72", now + 2min), OK);
    // Exactly an hour after the first ban there is room again, so the edge of the hour counts as
    // past.
    EXPECT_EQ(ban("m0derator", "127.0.0.73", now + 60min), OK);
}

// A request to the API from `peer`, with the Authorization header as given.
HttpRequest sent_from(std::string peer, HttpRequest request, std::string authorization) {
    request.peer = std::move(peer);
    request.authorization = std::move(authorization);
    return request;
}

// The same status and error as for a moderator over its ban quota, but with a Retry-After header
// that tells the client how many seconds of the lock-out are left.
std::string locked_out(int seconds) {
    return "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
           "Content-Length: 24\r\nConnection: close\r\nRetry-After: " +
           std::to_string(seconds) + "\r\n\r\n{\"error\":\"rate_limited\"}";
}

// Failed logins are counted per client address. Once an address is locked out its requests to the
// API get 429 whatever token they carry, the right one included, so replies during the lock-out do
// not tell a good guess from a bad one. The count is kept in the LoginBudget and each tenth
// failure is reported to the console and the audit.
TEST_F(Routes, WrongTokensLockTheClientOutBeforeItsTokenIsLookedAt) {
    struct Sent {
        // Milliseconds after the fixture's instant, not after the previous request, so a row may
        // step back to 0 for another address.
        std::int64_t ms;
        HttpRequest request;
        std::string reply;
    };
    // A sequence of requests that share one control state, one budget and one console, with the
    // lines and audit rows they must leave in total.
    struct Script {
        const char* name;
        std::optional<std::string> token;
        std::vector<Sent> sent;
        std::vector<std::string> lines;
        std::vector<std::string>
            audit;  // "by|from|route|outcome|count", of all but accepted commands
    };
    const HttpRequest chat = post("/api/chat", "{\"text\":\"hi\"}");
    // The same request many times over at one moment, each with the same expected reply.
    const auto times = [](int count, std::int64_t ms, const HttpRequest& request,
                          const std::string& reply) {
        return std::vector<Sent>(static_cast<std::size_t>(count), Sent{ms, request, reply});
    };
    // Takes the first list by value and returns it extended, so that calls can be nested to build
    // a longer script.
    const auto then = [](std::vector<Sent> first, const std::vector<Sent>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    // The right scheme with a wrong token, the only combination here that counts as a guess.
    const HttpRequest wrong = sent_from("127.0.0.9", chat, "Bearer guess");
    const HttpRequest right = sent_from("127.0.0.9", chat, "Bearer s3cret");
    const std::string line = "[dartem-web] 10 failed logins from 127.0.0.9";
    // The tenth wrong token still gets 401, and the lock-out shows from the next request on. After
    // 30.5 of its 60 seconds 29.5 are left, rounded up to a Retry-After of 30, and at 60 seconds
    // sharp the address is let in. Twelve requests without a token or with another scheme, more
    // than the ten that would lock out, count as nothing. In the last script two rounds of ten
    // give two console lines but a single audit row with a count of 20.
    const Script scripts[] = {
        {"the tenth wrong token locks the address out, the right one too, not its neighbour",
         TOKEN,
         then(times(10, 0, wrong, UNAUTHORIZED),
              {{0, right, locked_out(60)},
               {0, sent_from("127.0.0.9", get("/api/state"), ""), locked_out(60)},
               {30'500, wrong, locked_out(30)},
               {0, sent_from("127.0.0.10", chat, "Bearer s3cret"), OK}}),
         {line},
         {"|127.0.0.9||failed_logins|10"}},
        {"after the lock-out the address is let in again",
         TOKEN,
         then(times(10, 0, wrong, UNAUTHORIZED), {{60'000, right, OK}}),
         {line},
         {"|127.0.0.9||failed_logins|10"}},
        {"a missing token and another scheme are not guesses",
         TOKEN,
         then(times(12, 0, sent_from("127.0.0.9", chat, ""), UNAUTHORIZED),
              then(times(12, 0, sent_from("127.0.0.9", chat, "Basic Z3Vlc3M="), UNAUTHORIZED),
                   {{0, right, OK}})),
         {},
         {}},
        {"a panel without a token counts nothing",
         std::nullopt,
         then(times(12, 0, wrong, OK), {{0, sent_from("127.0.0.9", chat, ""), OK}}),
         {},
         {}},
        {"outside the API a locked-out address is served",
         TOKEN,
         then(times(10, 0, wrong, UNAUTHORIZED),
              {{0, sent_from("127.0.0.9", get("/nope"), "Bearer guess"), NOT_FOUND}}),
         {line},
         {"|127.0.0.9||failed_logins|10"}},
        {"a second report within the audit's fold interval raises the first one's count",
         TOKEN,
         then(times(10, 0, wrong, UNAUTHORIZED), times(10, 60'000, wrong, UNAUTHORIZED)),
         {line, line},
         {"|127.0.0.9||failed_logins|20"}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        const control::SharedControl control(initial());
        // Lives as long as the script, as it has to remember failures from one request to the
        // next; a new one for each script keeps an earlier lock-out from spilling over.
        LoginBudget budget;
        game::testing::RecordingLog console;
        for (const Sent& sent : script.sent) {
            SCOPED_TRACE(sent.request.peer + " " + sent.request.authorization + " at " +
                         std::to_string(sent.ms));
            // The overload that takes the budget and the console as well, which lets the test own
            // the state behind the lock-out and read what was logged.
            EXPECT_EQ(bytes_of(handle_request(sent.request, control, script.token, budget, console,
                                              now + std::chrono::milliseconds(sent.ms))),
                      sent.reply);
        }
        EXPECT_EQ(console.out_lines, script.lines);
        const std::vector<std::string> audit =
            control.with_lock([](const control::ControlState& state) {
                std::vector<std::string> rows;
                for (const records::AuditRecord& entry : state.audit) {
                    // Accepted chats are audited too and are left out here. What remains shows
                    // that single 401 and lock-out replies leave no row of their own, only the
                    // report of ten failures does, with its name and route empty.
                    if (entry.outcome == "ok") continue;
                    rows.push_back(entry.by + "|" + entry.from + "|" + entry.route + "|" +
                                   entry.outcome + "|" + std::to_string(entry.count));
                }
                return rows;
            });
        EXPECT_EQ(audit, script.audit);
    }
}

}  // namespace
}  // namespace dartem::webpanel
