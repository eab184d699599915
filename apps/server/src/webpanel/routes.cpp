#include "webpanel/routes.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/parse.hpp"
#include "base/text.hpp"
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

bool bearer_passes(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "Bearer ";
    const std::string_view candidate = authorization.starts_with(scheme)
                                           ? base::trim_white_space(authorization.substr(7))
                                           : std::string_view{};
    return token_matches(candidate, token);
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

// The checks under "/api/", in their order; nothing when all pass.
std::optional<Reply> check_api_request(const HttpRequest& request,
                                       const std::optional<std::string>& token) {
    if (token) {
        if (!bearer_passes(request.authorization, *token)) return unauthorized_reply();
    } else if (!request.host.empty() && !is_loopback_host(request.host)) {
        return csrf_origin_reply();
    }
    if (request.method == "POST") {
        if (!is_json_content_type(request.content_type)) return json_required_reply();
        if (!origin_matches_host(request.origin, request.host)) return csrf_origin_reply();
    }
    return std::nullopt;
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
    const std::vector<control::BanEntry> bans =
        context.control.with_lock([](const control::ControlState& state) { return state.bans; });
    return {"200 OK", JSON_TYPE, build_bans_report(bans, context.now)};
}

// The body is parsed before the lock; the operation runs under it and its outcome is the reply.
template <Outcome (*apply)(control::ControlState&, const Json&)>
Reply command(const Context& context) {
    const std::string& body_text = context.request.body;
    // The parser takes a NUL byte for the end of its input and would accept what comes before;
    // JSON has no place for one outside an escape, so such a body is malformed as a whole.
    if (body_text.find('\0') != std::string::npos) return bad_json_reply();
    const Json body = Json::parse(body_text.begin(), body_text.end(), nullptr, false);
    if (body.is_discarded()) return bad_json_reply();
    return outcome_reply(context.control.with_lock(
        [&](control::ControlState& state) { return apply(state, body); }));
}

struct Route {
    std::string_view method;
    std::string_view path;
    Handler handle;
};

// Matched exactly, method and whole path, case-sensitively; a query string matches nothing. The
// order is that of the paths' labels in the metrics.
constexpr Route ROUTES[] = {
    {"GET", "/", admin_page},
    {"GET", "/api/state", state_report},
    {"POST", "/api/ghost", command<apply_ghost>},
    {"POST", "/api/world", command<apply_world>},
    {"POST", "/api/action", command<apply_action>},
    {"POST", "/api/chat", command<apply_chat>},
    {"POST", "/api/impact", command<apply_impact>},
    {"POST", "/api/kick", command<apply_kick>},
    {"POST", "/api/ban", command<apply_ban>},
    {"POST", "/api/unban", command<apply_unban>},
    {"GET", "/api/bans", bans_report},
    {"GET", "/api/samples", samples_report},
};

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

Reply route_request(const Context& context) {
    for (const Route& route : ROUTES) {
        if (route.method == context.request.method && route.path == context.request.path) {
            return route.handle(context);
        }
    }
    return not_found_reply();
}

}  // namespace

Reply handle_request(const HttpRequest& request, const control::SharedControl& control,
                     const std::optional<std::string>& token, control::TimePoint now) {
    if (request.path.starts_with("/api/")) {
        if (auto refusal = check_api_request(request, token)) return *refusal;
    }
    return route_request(Context{request, control, now});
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
    const auto found = std::find(ROUTE_LABELS.begin(), ROUTE_LABELS.end() - 1, path);
    return static_cast<std::size_t>(found - ROUTE_LABELS.begin());
}

}  // namespace dartem::webpanel
