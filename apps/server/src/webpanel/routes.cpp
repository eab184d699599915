#include "webpanel/routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/parse.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "control/ban_listing.hpp"
#include "sys/socket_address.hpp"
#include "webpanel/access_control.hpp"
#include "webpanel/admin_page.hpp"
#include "webpanel/commands.hpp"
#include "webpanel/samples_report.hpp"

namespace dartem::webpanel {

namespace {

using http::HttpRequest;
using http::Reply;

constexpr std::string_view JSON_TYPE = "application/json";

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

using control::Role;

// Who a request comes from once its token is checked: an account, or "panel" for the panel's own
// token and for a panel that needs none.
struct Login {
    std::string name;
    Role role = Role::Viewer;
};

Login panel_login() {
    return {"panel", Role::Admin};
}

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

std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "Bearer ";
    return authorization.starts_with(scheme) ? base::trim_white_space(authorization.substr(7))
                                             : std::string_view{};
}

// Nothing when the panel needs a token and the request's is neither its own nor an account's.
// The panel's token is compared in constant time; an account's is found by the SHA-256 of what
// was presented, so the lookup's time tells nothing about any stored token. Without a token of
// its own the panel stays open as before, and an account's token still names its account.
std::optional<Login> login_of(const HttpRequest& request, const std::optional<std::string>& token,
                              const control::PublishedAccounts& accounts) {
    const std::string_view presented = bearer_token(request.authorization);
    if (token && token_matches(presented, *token)) return panel_login();
    if (!presented.empty()) {
        if (auto account = accounts.find(base::sha256_hex(presented))) {
            return Login{std::move(account->name), account->role};
        }
    }
    if (!token) return panel_login();
    return std::nullopt;
}

bool is_json_content_type(std::string_view content_type) {
    return content_type.size() >= JSON_TYPE.size() &&
           base::equal_ignoring_ascii_case(content_type.substr(0, JSON_TYPE.size()), JSON_TYPE);
}

// Without a token, a page of any web site could rebind its own name to 127.0.0.1 and pass the
// origin check; a loopback name in the Host header shows that the browser meant this panel.
bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    if (!port.empty() && !(port.front() == ':' && base::parse_port(port.substr(1)))) {
        return false;
    }
    if (name == "[::1]") return true;
    if (name.size() == 9 && base::equal_ignoring_ascii_case(name, "localhost")) return true;
    const auto ip = sys::parse_ipv4(name);
    return ip && ip->bytes[0] == 127;
}

// The checks under "/api/", in their order; the login when all pass.
std::variant<Login, Reply> check_api_request(const HttpRequest& request,
                                             const std::optional<std::string>& token,
                                             const control::PublishedAccounts& accounts) {
    auto login = login_of(request, token, accounts);
    if (!login) return unauthorized_reply();
    if (!token && !request.host.empty() && !is_loopback_host(request.host)) {
        return csrf_origin_reply();
    }
    if (request.method == "POST") {
        if (!is_json_content_type(request.content_type)) return json_required_reply();
        if (!origin_matches_host(request.origin, request.host)) return csrf_origin_reply();
    }
    return std::move(*login);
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
    {Outcome::InvalidNote, "invalid_note"},
    {Outcome::Forbidden, "forbidden", "403 Forbidden"},
    // Not the request's fault: the same command may be sent again once the loop has caught up.
    {Outcome::Busy, "busy", "503 Service Unavailable"},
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
    return {"200 OK", "text/html; charset=utf-8", std::string(admin_page_text())};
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

// The body is parsed before the lock: nothing when it is not one JSON value.
std::optional<Json> parsed_body(const Context& context) {
    const std::string& body_text = context.request.body;
    // The parser takes a NUL byte for the end of its input and would accept what comes before;
    // JSON has no place for one outside an escape, so such a body is malformed as a whole.
    if (body_text.find('\0') != std::string::npos) return std::nullopt;
    Json body = Json::parse(body_text.begin(), body_text.end(), nullptr, false);
    if (body.is_discarded()) return std::nullopt;
    return body;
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
                 context.now, ban_minutes_max(context.login.role)};
}

// The body as the parser read it, cut at a character's start to MAX_AUDIT_PARAMS_BYTES.
std::string audit_params(const std::optional<Json>& body) {
    if (!body) return {};
    std::string text = body->dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > MAX_AUDIT_PARAMS_BYTES) {
        std::size_t cut = MAX_AUDIT_PARAMS_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

// Every command routed leaves an entry, accepted or refused; the loop hands it to the store.
void audit(control::ControlState& state, const Context& context, const Actor& actor,
           const std::optional<Json>& body, std::string_view outcome) {
    records::AuditRecord entry{state.next_audit_seq++,
                               actor.wall_now,
                               actor.by,
                               context.request.peer,
                               context.request.method + " " + context.request.path,
                               audit_params(body),
                               std::string(outcome)};
    state.audit_unstored.push_back(entry);
    state.audit.push_back(std::move(entry));
    while (state.audit.size() > control::AUDIT_RING_SIZE)
        state.audit.pop_front();
}

// The operation runs under the lock and its outcome is the reply.
template <class Apply>
Reply run_command(const Context& context, Apply apply) {
    const auto body = parsed_body(context);
    const Actor actor = actor_of(context);
    return context.control.with_lock([&](control::ControlState& state) {
        if (!body) {
            audit(state, context, actor, body, "bad_json");
            return bad_json_reply();
        }
        const Outcome outcome = apply(state, *body, actor);
        audit(state, context, actor, body, outcome_code(outcome));
        return outcome_reply(outcome);
    });
}

template <Outcome (*apply)(control::ControlState&, const Json&)>
Reply command(const Context& context) {
    return run_command(context, [](control::ControlState& state, const Json& body, const Actor&) {
        return apply(state, body);
    });
}

// A command that leaves a record of who gave it and when.
template <Outcome (*apply)(control::ControlState&, const Json&, const Actor&)>
Reply command_by(const Context& context) {
    return run_command(context, apply);
}

// "after=SEQ" in the query; anything else is 0, from the start.
std::uint64_t after_of(std::string_view query) {
    constexpr std::string_view key = "after=";
    for (std::size_t begin = 0; begin <= query.size();) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::string_view pair = query.substr(begin, end - begin);
        if (pair.starts_with(key)) {
            std::uint64_t value = 0;
            const std::string_view digits = pair.substr(key.size());
            const auto [stop, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value);
            return error == std::errc() && stop == digits.data() + digits.size() ? value : 0;
        }
        begin = end + 1;
    }
    return 0;
}

std::string_view query_of(const HttpRequest& request) {
    const std::size_t mark = request.path.find('?');
    return mark == std::string::npos ? std::string_view{}
                                     : std::string_view(request.path).substr(mark + 1);
}

// A query value with its %XX escapes and "+" for a blank decoded; a broken escape stays as it is.
std::string decoded_query_value(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned byte = 0;
        if (value[i] == '%' && i + 2 < value.size() &&
            std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16).ptr ==
                value.data() + i + 3) {
            text.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            text.push_back(value[i] == '+' ? ' ' : value[i]);
        }
    }
    return text;
}

// The value of `key` in the query; empty when absent.
std::string query_value(std::string_view query, std::string_view key) {
    for (std::size_t begin = 0; begin <= query.size();) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::string_view pair = query.substr(begin, end - begin);
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
            return decoded_query_value(pair.substr(key.size() + 1));
        }
        begin = end + 1;
    }
    return {};
}

Reply players_report(const Context& context) {
    const std::string text = query_value(query_of(context.request), "q");
    if (text.size() > MAX_PLAYER_QUERY_BYTES)
        return {"200 OK", JSON_TYPE, build_players_report({})};
    const control::FindPlayers find = context.control.with_lock(
        [](const control::ControlState& state) { return state.find_players; });
    if (!find) return {"200 OK", JSON_TYPE, build_players_report({})};
    const std::int64_t now = actor_of(context).wall_now;
    const auto found = find(text, now);
    if (!found) return json_reply("503 Service Unavailable", "{\"error\":\"store_unavailable\"}");
    return {"200 OK", JSON_TYPE, build_players_report(*found)};
}

Reply events_report(const Context& context) {
    const std::uint64_t after = after_of(query_of(context.request));
    const std::string body = context.control.with_lock([&](const control::ControlState& state) {
        return build_events_report(state.events, after);
    });
    return {"200 OK", JSON_TYPE, body};
}

Reply audit_report(const Context& context) {
    const std::uint64_t after = after_of(query_of(context.request));
    const std::string body = context.control.with_lock(
        [&](const control::ControlState& state) { return build_audit_report(state.audit, after); });
    return {"200 OK", JSON_TYPE, body};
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
// players and unbans.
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
    {"POST", "/api/unban", command<apply_unban>, Role::Admin},
    {"POST", "/api/warn", command_by<apply_warn>, Role::Moderator},
    {"GET", "/api/bans", bans_report, Role::Viewer},
    {"GET", "/api/events", events_report, Role::Viewer, true},
    {"GET", "/api/audit", audit_report, Role::Viewer, true},
    {"POST", "/api/note", command_by<apply_note>, Role::Moderator},
    {"GET", "/api/players", players_report, Role::Viewer, true},
    {"GET", "/api/samples", samples_report, Role::Viewer},
    {"GET", "/api/me", me_report, Role::Viewer},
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
    const auto body = parsed_body(context);
    const Actor actor = actor_of(context);
    context.control.with_lock([&](control::ControlState& state) {
        audit(state, context, actor, body, outcome_code(Outcome::Forbidden));
    });
    return outcome_reply(Outcome::Forbidden);
}

Reply route_request(const Context& context) {
    for (const Route& route : ROUTES) {
        if (!matches(route, context.request)) continue;
        if (route.role > context.login.role) return forbidden(context);
        return route.handle(context);
    }
    return not_found_reply();
}

}  // namespace

Reply handle_request(const HttpRequest& request, const control::SharedControl& control,
                     const std::optional<std::string>& token, control::TimePoint now) {
    Login login = panel_login();
    if (request.path.starts_with("/api/")) {
        auto checked = check_api_request(request, token, control.accounts());
        if (auto* refusal = std::get_if<Reply>(&checked)) return *refusal;
        login = std::get<Login>(std::move(checked));
    }
    return route_request(Context{request, control, now, login});
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
    if (origin.empty() || host.empty()) return true;
    if (origin.starts_with("http://")) {
        origin.remove_prefix(7);
    } else if (origin.starts_with("https://")) {
        origin.remove_prefix(8);
    }
    return origin.size() == host.size() && base::equal_ignoring_ascii_case(origin, host);
}

const std::array<std::string_view, ROUTE_LABEL_COUNT>& route_labels() {
    return ROUTE_LABELS;
}

std::size_t route_label(std::string_view path) {
    // A query string counts under the route that takes one, and as "other" for any other path.
    for (const Route& route : ROUTES) {
        if (route.takes_query && path.substr(0, path.find('?')) == route.path) path = route.path;
    }
    const auto found = std::find(ROUTE_LABELS.begin(), ROUTE_LABELS.end() - 1, path);
    return static_cast<std::size_t>(found - ROUTE_LABELS.begin());
}

}  // namespace dartem::webpanel
