#include "webpanel/routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "control/ban_listing.hpp"
#include "control/limits.hpp"
#include "http/query_string.hpp"
#include "webpanel/access_control.hpp"
#include "webpanel/admin_page.hpp"
#include "webpanel/audit.hpp"
#include "webpanel/commands.hpp"
#include "webpanel/lists_report.hpp"
#include "webpanel/restart_report.hpp"
#include "webpanel/samples_report.hpp"

namespace dartem::webpanel {

namespace {

using http::HttpRequest;
using http::Reply;

constexpr std::string_view JSON_TYPE = "application/json";
// The audit's outcome for a report of failed logins.
constexpr std::string_view FAILED_LOGINS_OUTCOME = "failed_logins";

Reply json_reply(std::string_view status, std::string_view body) {
    return {status, JSON_TYPE, std::string(body)};
}

Reply ok_reply() {
    return json_reply("200 OK", "{\"ok\":true}");
}
Reply unauthorized_reply() {
    return json_reply("401 Unauthorized", "{\"error\":\"unauthorized\"}");
}
Reply json_required_reply() {
    return json_reply("415 Unsupported Media Type", "{\"error\":\"json_required\"}");
}
Reply csrf_origin_reply() {
    return json_reply("403 Forbidden", "{\"error\":\"csrf_origin\"}");
}
Reply bad_json_reply() {
    return json_reply("400 Bad Request", "{\"error\":\"bad_json\"}");
}
Reply not_found_reply() {
    return {"404 Not Found", "text/plain", "not found"};
}
Reply store_unavailable_reply() {
    return json_reply("503 Service Unavailable", "{\"error\":\"store_unavailable\"}");
}

using control::Role;

// The longest ban each role may give, in minutes; nothing: any, a permanent one too. A viewer
// gives none.
std::optional<std::uint32_t> ban_minutes_max(Role role) {
    switch (role) {
        case Role::Viewer:
            return 0;
        case Role::Moderator:
            return MODERATOR_BAN_MINUTES_MAX;
        case Role::Admin:
            break;
    }
    return std::nullopt;
}

Reply api_refusal_reply(ApiRefusal refusal) {
    switch (refusal) {
        case ApiRefusal::CsrfOrigin:
            return csrf_origin_reply();
        case ApiRefusal::JsonRequired:
            return json_required_reply();
        case ApiRefusal::Unauthorized:
            break;
    }
    return unauthorized_reply();
}

// The error code of each refusal; its reply is {"error":code} with its status.
struct Refusal {
    Outcome outcome;
    std::string_view code;
    std::string_view status = "400 Bad Request";
};

constexpr Refusal REFUSALS[] = {
    {Outcome::InvalidTarget, "invalid_target"},
    {Outcome::InvalidImpact, "invalid_impact"},
    {Outcome::InvalidAction, "invalid_action"},
    {Outcome::InvalidChat, "invalid_chat"},
    {Outcome::InvalidWorld, "invalid_world"},
    {Outcome::InvalidReason, "invalid_reason"},
    {Outcome::InvalidMinutes, "invalid_minutes"},
    {Outcome::InvalidIp, "invalid_ip"},
    {Outcome::NotBanned, "not_banned"},
    {Outcome::TooManyBans, "too_many_bans"},
    // The moderator may ban again once the oldest ban of its hour is an hour old.
    {Outcome::RateLimited, "rate_limited", "429 Too Many Requests"},
    {Outcome::InvalidNote, "invalid_note"},
    {Outcome::Forbidden, "forbidden", "403 Forbidden"},
    {Outcome::InvalidAnnouncement, "invalid_announcement"},
    {Outcome::UnknownAnnouncement, "unknown_announcement"},
    {Outcome::TooManyAnnouncements, "too_many_announcements"},
    {Outcome::InvalidName, "invalid_name"},
    {Outcome::TooManyAllowedPlayers, "too_many_allowed_players"},
    {Outcome::NotListed, "not_listed"},
    // Not the request's fault: the same command may be sent again once the loop has caught up.
    {Outcome::Busy, "busy", "503 Service Unavailable"},
    // Nor this: the database is not taking the records, which would otherwise be lost.
    {Outcome::StoreUnavailable, "store_unavailable", "503 Service Unavailable"},
    {Outcome::NoRestartAsked, "no_restart_asked"},
    {Outcome::NoRestartScheduled, "no_restart_scheduled"},
};

Reply outcome_reply(Outcome outcome) {
    for (const Refusal& refusal : REFUSALS) {
        if (refusal.outcome == outcome) {
            return {refusal.status, JSON_TYPE, fmt::format("{{\"error\":\"{}\"}}", refusal.code)};
        }
    }
    return ok_reply();
}

struct Context {
    const HttpRequest& request;
    const control::SharedControl& control;
    control::TimePoint now;
    const Login& login;
};

using Handler = Reply (*)(const Context&);

Reply admin_page(const Context&) {
    return admin_page_reply();
}

Reply state_report(const Context& context) {
    const control::ControlState reported = context.control.with_lock(
        [](const control::ControlState& state) { return copy_reported_fields(state); });
    return {"200 OK", JSON_TYPE,
            build_state_report(reported, uptime_secs(reported.started, context.now))};
}

// The ring is copied out under the lock (a few kilobytes) and formatted after unlocking.
Reply samples_report(const Context& context) {
    const auto [samples, started] =
        context.control.with_lock([](const control::ControlState& state) {
            return std::pair{state.samples, state.started};
        });
    return {"200 OK", JSON_TYPE, build_samples_report(samples, uptime_secs(started, context.now))};
}

Reply bans_report(const Context& context) {
    const std::vector<control::BanEntry> bans = control::listed_bans(context.control.with_lock(
        [](const control::ControlState& state) { return control::copy_ban_listing(state); }));
    return {"200 OK", JSON_TYPE, build_bans_report(bans, context.now)};
}

// Whether the arrays and objects of a JSON text nest at most MAX_JSON_DEPTH deep, brackets in
// strings not counted. Read from the text in one pass, so a deeper body is refused before the
// parser builds a tree that freeing or writing it would walk by recursion. Text that is not JSON
// may be counted loosely: the parser refuses it anyway.
bool nests_within_bound(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// The body is parsed before the lock: nothing when it is not one JSON value, or nests too deep.
std::optional<Json> parsed_body(const Context& context) {
    const std::string& body_text = context.request.body;
    // The parser takes a NUL byte for the end of its input and would accept what comes before;
    // JSON has no place for one outside an escape, so such a body is malformed as a whole.
    if (body_text.find('\0') != std::string::npos) return std::nullopt;
    if (!nests_within_bound(body_text)) return std::nullopt;
    Json body = Json::parse(body_text.begin(), body_text.end(), nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
}

// What the audit keeps of a body: its text as sent when it was read as JSON, nothing otherwise.
std::string_view body_params(const Context& context, const std::optional<Json>& body) {
    return body ? std::string_view(context.request.body) : std::string_view();
}

std::string_view outcome_code(Outcome outcome) {
    for (const Refusal& refusal : REFUSALS) {
        if (refusal.outcome == outcome) return refusal.code;
    }
    return "ok";
}

Actor actor_of(const Context& context) {
    return Actor{context.login.name,
                 std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count(),
                 context.now, ban_minutes_max(context.login.role), context.login.role};
}

// Whether a command leaves a record the store must never give up: a ban, an unban, a warning,
// a note, an announcement or an allowed player.
enum class Record { None, Kept };

// Checked under the command's lock, before its request is queued.
bool store_full(const control::SharedControl& control) {
    return control.kept_writes_waiting().load(std::memory_order_relaxed) >=
           control::MAX_KEPT_WRITES_WAITING;
}

// The operation runs under the lock and its outcome is the reply, made after unlocking; nothing
// when the body is not JSON.
template <class Apply>
Reply run_command(const Context& context, Record record, Apply apply) {
    const auto body = parsed_body(context);
    const Actor actor = actor_of(context);
    records::AuditRecord entry = audit_entry(context.request, actor, body_params(context, body));
    const std::optional<Outcome> outcome =
        context.control.with_lock([&](control::ControlState& state) -> std::optional<Outcome> {
            if (!body) {
                audit(state, std::move(entry), "bad_json");
                return std::nullopt;
            }
            const Outcome applied = record == Record::Kept && store_full(context.control)
                                        ? Outcome::StoreUnavailable
                                        : apply(state, *body, actor);
            audit(state, std::move(entry), outcome_code(applied));
            return applied;
        });
    return outcome ? outcome_reply(*outcome) : bad_json_reply();
}

template <Outcome (*apply)(control::ControlState&, const Json&), Record record = Record::None>
Reply command(const Context& context) {
    return run_command(context, record,
                       [](control::ControlState& state, const Json& body, const Actor&) {
                           return apply(state, body);
                       });
}

// A command that leaves a record of who gave it and when, which the store keeps.
template <Outcome (*apply)(control::ControlState&, const Json&, const Actor&)>
Reply command_by(const Context& context) {
    return run_command(context, Record::Kept, apply);
}

// A command that needs to know who gives it and when, and leaves no record the store keeps.
template <Outcome (*apply)(control::ControlState&, const Json&, const Actor&)>
Reply command_as(const Context& context) {
    return run_command(context, Record::None, apply);
}

// The restart state is copied out under the lock and the next restart found after unlocking.
Reply restart_report(const Context& context) {
    const control::RestartState restart =
        context.control.with_lock([](const control::ControlState& state) { return state.restart; });
    return {"200 OK", JSON_TYPE, build_restart_report(restart, actor_of(context).wall_now)};
}

// "after=SEQ" in the query, as sent; anything else is 0, from the start.
std::uint64_t after_of(const HttpRequest& request) {
    const auto digits = http::query_value(http::query_of(request.path), "after");
    if (!digits) return 0;
    std::uint64_t value = 0;
    const auto [stop, error] =
        std::from_chars(digits->data(), digits->data() + digits->size(), value);
    return error == std::errc() && stop == digits->data() + digits->size() ? value : 0;
}

Reply players_report(const Context& context) {
    const std::string text = http::decode_query_value(
        http::query_value(http::query_of(context.request.path), "q").value_or(""));
    if (text.size() > MAX_PLAYER_QUERY_BYTES)
        return {"200 OK", JSON_TYPE, build_players_report({})};
    const control::FindPlayers find = context.control.with_lock(
        [](const control::ControlState& state) { return state.find_players; });
    if (!find) return {"200 OK", JSON_TYPE, build_players_report({})};
    const std::int64_t now = actor_of(context).wall_now;
    const auto found = find(text, now);
    if (!found) return store_unavailable_reply();
    return {"200 OK", JSON_TYPE, build_players_report(*found)};
}

// The lists' entries after the number are copied out under the lock and formatted after
// unlocking.
Reply events_report(const Context& context) {
    const std::uint64_t after = after_of(context.request);
    const std::deque<records::EventRecord> events =
        context.control.with_lock([&](const control::ControlState& state) {
            return copy_entries_after(state.events, after);
        });
    return {"200 OK", JSON_TYPE, build_events_report(events, after)};
}

Reply audit_report(const Context& context) {
    const std::uint64_t after = after_of(context.request);
    const std::deque<records::AuditRecord> entries = context.control.with_lock(
        [&](const control::ControlState& state) { return copy_entries_after(state.audit, after); });
    return {"200 OK", JSON_TYPE, build_audit_report(entries, after)};
}

Reply announcements_report(const Context& context) {
    const std::vector<records::AnnouncementRecord> announcements = context.control.with_lock(
        [](const control::ControlState& state) { return state.announcements; });
    return {"200 OK", JSON_TYPE, build_announcements_report(announcements)};
}

Reply allowed_report(const Context& context) {
    auto [players, private_server] =
        context.control.with_lock([](const control::ControlState& state) {
            return std::pair{state.allowed_players, state.private_server};
        });
    return {"200 OK", JSON_TYPE, build_allowed_report(players, private_server)};
}

Reply me_report(const Context& context);

struct Route {
    std::string_view method;
    std::string_view path;
    Handler handle;
    Role role;  // the least role that may use it
    bool takes_query = false;
};

// Matched exactly, method and whole path, case-sensitively; a query string matches nothing but a
// route that takes one, whose path then ends at the "?". The order is that of the paths' labels in
// the metrics. A viewer reads everything; a moderator also talks to players and removes them for a
// while (the ban's length checked by the ban itself); an admin also changes the world, acts on
// players and unbans, keeps the announcements and the allowed players, and restarts the server.
constexpr Route ROUTES[] = {
    {"GET", "/", admin_page, Role::Viewer},
    {"GET", "/api/state", state_report, Role::Viewer},
    {"POST", "/api/ghost", command<apply_ghost>, Role::Admin},
    {"POST", "/api/world", command<apply_world>, Role::Admin},
    {"POST", "/api/action", command<apply_action>, Role::Admin},
    {"POST", "/api/chat", command<apply_chat>, Role::Moderator},
    {"POST", "/api/impact", command<apply_impact>, Role::Admin},
    {"POST", "/api/kick", command<apply_kick>, Role::Moderator},
    {"POST", "/api/ban", command_by<apply_ban>, Role::Moderator},
    {"POST", "/api/unban", command<apply_unban, Record::Kept>, Role::Admin},
    {"POST", "/api/warn", command_by<apply_warn>, Role::Moderator},
    {"GET", "/api/bans", bans_report, Role::Viewer},
    {"GET", "/api/events", events_report, Role::Viewer, true},
    {"GET", "/api/audit", audit_report, Role::Viewer, true},
    {"POST", "/api/note", command_by<apply_note>, Role::Moderator},
    {"GET", "/api/players", players_report, Role::Viewer, true},
    {"GET", "/api/samples", samples_report, Role::Viewer},
    {"GET", "/api/me", me_report, Role::Viewer},
    {"GET", "/api/announcements", announcements_report, Role::Viewer},
    {"POST", "/api/announcements", command_by<apply_announce>, Role::Admin},
    {"POST", "/api/announcements/update", command_by<apply_announcement_update>, Role::Admin},
    {"POST", "/api/announcements/remove", command<apply_announcement_remove, Record::Kept>,
     Role::Admin},
    {"GET", "/api/allowed", allowed_report, Role::Viewer},
    {"POST", "/api/allowed", command_by<apply_allow>, Role::Admin},
    {"POST", "/api/allowed/remove", command<apply_disallow, Record::Kept>, Role::Admin},
    {"GET", "/api/restart", restart_report, Role::Viewer},
    {"POST", "/api/restart", command_as<apply_restart>, Role::Admin},
    {"POST", "/api/restart/cancel", command_as<apply_restart_cancel>, Role::Admin},
    {"POST", "/api/restart/skip", command_as<apply_restart_skip>, Role::Admin},
};

// Who is logged in, and what it may do: the POST routes its role reaches, in the table's order.
Reply me_report(const Context& context) {
    const Login& login = context.login;
    std::string commands;
    for (const Route& route : ROUTES) {
        if (route.method != "POST" || route.role > login.role) continue;
        if (!commands.empty()) commands += ',';
        commands += Json(route.path).dump();
    }
    const auto longest = ban_minutes_max(login.role);
    return {"200 OK", JSON_TYPE,
            fmt::format("{{\"name\":{},\"role\":\"{}\",\"commands\":[{}],\"ban_minutes_max\":{}}}",
                        Json(login.name).dump(), control::role_name(login.role), commands,
                        longest ? std::to_string(*longest) : "null")};
}

// Each path once, though two methods may share it.
consteval std::size_t distinct_paths() {
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::size(ROUTES); ++i) {
        bool earlier = false;
        for (std::size_t j = 0; j < i; ++j)
            earlier = earlier || ROUTES[j].path == ROUTES[i].path;
        if (!earlier) ++count;
    }
    return count;
}
static_assert(ROUTE_LABEL_COUNT == distinct_paths() + 1,
              "ROUTE_LABEL_COUNT is the route table's distinct paths and \"other\"");

constexpr std::array<std::string_view, ROUTE_LABEL_COUNT> ROUTE_LABELS = [] {
    std::array<std::string_view, ROUTE_LABEL_COUNT> labels{};
    std::size_t next = 0;
    for (const Route& route : ROUTES) {
        if (std::find(labels.begin(), labels.begin() + next, route.path) == labels.begin() + next)
            labels[next++] = route.path;
    }
    labels[next] = "other";
    return labels;
}();

bool matches(const Route& route, const HttpRequest& request) {
    if (route.method != request.method) return false;
    const std::string_view path = request.path;
    if (route.takes_query) return path.substr(0, path.find('?')) == route.path;
    return path == route.path;
}

// A login refused by its role is audited: somebody who holds a valid token tried more than its
// role allows, which the operator wants to see.
Reply forbidden(const Context& context) {
    records::AuditRecord entry =
        audit_entry(context.request, actor_of(context), body_params(context, parsed_body(context)));
    context.control.with_lock([&](control::ControlState& state) {
        audit(state, std::move(entry), outcome_code(Outcome::Forbidden));
    });
    return outcome_reply(Outcome::Forbidden);
}

Reply route_request(const Context& context) {
    for (const Route& route : ROUTES) {
        if (!matches(route, context.request)) continue;
        if (route.role > context.login.role) return forbidden(context);
        return route.handle(context);
    }
    if (auto page_file = page_file_reply(context.request)) return *page_file;
    return not_found_reply();
}

// Told when to try again; the body is that of the moderator's ban limit, the status the same.
Reply locked_out_reply(std::chrono::seconds left) {
    Reply reply = outcome_reply(Outcome::RateLimited);
    reply.headers = fmt::format("Retry-After: {}\r\n", left.count());
    return reply;
}

// Kept as the refusals are, from the address and by nobody, since no login was found; its count
// the failed logins.
void report_failed_logins(const std::vector<FailedLogins>& reports,
                          const control::SharedControl& control, sys::LineSink& console) {
    if (reports.empty()) return;
    const records::UnixSeconds wall_now = std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
    for (const FailedLogins& report : reports) {
        console.out(fmt::format("[dartem-web] {} failed logins from {}", report.count,
                                sys::to_text(report.address)));
    }
    control.with_lock([&](control::ControlState& state) {
        for (const FailedLogins& report : reports) {
            records::AuditRecord entry;
            entry.time = wall_now;
            entry.from = sys::to_text(report.address);
            entry.count = report.count;
            audit(state, std::move(entry), FAILED_LOGINS_OUTCOME);
        }
    });
}

}  // namespace

Reply handle_request(const HttpRequest& request, const control::SharedControl& control,
                     const std::optional<std::string>& token, control::TimePoint now) {
    Login login = panel_login();
    if (request.path.starts_with("/api/")) {
        auto checked = check_api_request(request, token, control.accounts());
        if (const auto* refusal = std::get_if<ApiRefusal>(&checked)) {
            return api_refusal_reply(*refusal);
        }
        login = std::get<Login>(std::move(checked));
    }
    return route_request(Context{request, control, now, login});
}

Reply handle_request(const HttpRequest& request, const control::SharedControl& control,
                     const std::optional<std::string>& token, LoginBudget& budget,
                     sys::LineSink& console, control::TimePoint now) {
    const std::optional<sys::IpAddress> client = client_address(request);
    if (!client || !request.path.starts_with("/api/")) {
        return handle_request(request, control, token, now);
    }
    Reply reply;
    if (const auto left = budget.locked_for(*client, now)) {
        reply = locked_out_reply(*left);
    } else {
        reply = handle_request(request, control, token, now);
        if (reply == unauthorized_reply() && !bearer_token(request.authorization).empty()) {
            budget.count_failure(*client, now);
        }
    }
    report_failed_logins(budget.take_reports(now), control, console);
    return reply;
}

std::vector<Reply> fixed_replies() {
    std::vector<Reply> replies = {
        ok_reply(),       unauthorized_reply(), json_required_reply(),    csrf_origin_reply(),
        bad_json_reply(), not_found_reply(),    store_unavailable_reply()};
    for (const Refusal& refusal : REFUSALS)
        replies.push_back(outcome_reply(refusal.outcome));
    return replies;
}

const std::array<std::string_view, ROUTE_LABEL_COUNT>& route_labels() {
    return ROUTE_LABELS;
}

std::size_t route_label(std::string_view path) {
    // A query string counts under the route that takes one, and as "other" for any other path.
    for (const Route& route : ROUTES) {
        if (route.takes_query && path.substr(0, path.find('?')) == route.path) path = route.path;
    }
    // The page's style sheet and modules count under the page's own label.
    if (find_page_file(path) != nullptr) path = "/";
    const auto found = std::find(ROUTE_LABELS.begin(), ROUTE_LABELS.end() - 1, path);
    return static_cast<std::size_t>(found - ROUTE_LABELS.begin());
}

}  // namespace dartem::webpanel
