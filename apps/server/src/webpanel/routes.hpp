// What each parsed request receives: the checks of access_control.hpp under "/api/", then the
// route table with the least role of each route, and the fixed replies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_state.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "sys/console.hpp"
#include "webpanel/login_budget.hpp"
#include "webpanel/report.hpp"

namespace dartem::webpanel {

// Exactly one reply per request. Checks and the JSON parse come before the control-state lock,
// which is held only to build the report or apply one command.
http::Reply handle_request(const http::HttpRequest& request, const control::SharedControl& control,
                           const std::optional<std::string>& token, control::TimePoint now);

// handle_request behind the panel's budget of failed logins. Under "/api/" a client that is locked
// out is answered 429 {"error":"rate_limited"} with "Retry-After: N" (the whole seconds left)
// before its token is looked at, so guessing on learns nothing; a token presented that is neither
// the panel's nor an account's is counted against the client. Each report the budget makes is one
// line "[dartem-web] N failed logins from A" on `console` and one audit entry.
http::Reply handle_request(const http::HttpRequest& request, const control::SharedControl& control,
                           const std::optional<std::string>& token, LoginBudget& budget,
                           sys::LineSink& console, control::TimePoint now);

// Every reply whose bytes never change: an accepted command's, the access checks' refusals, bad
// JSON, each command's refusal from the route table's list, the store's absence, and not found.
// Any other reply is a report or a page file.
std::vector<http::Reply> fixed_replies();

// The label of each path of the route table, in the table's order, and "other" last for any
// path a client made up. A route added to the table is counted under its own path; the admin
// page's files under "/page/" count under "/".
inline constexpr std::size_t ROUTE_LABEL_COUNT = 27;
// The longest search text GET "/api/players?q=" takes, in bytes; a longer one finds nothing.
inline constexpr std::size_t MAX_PLAYER_QUERY_BYTES = 64;
// The deepest nesting of arrays and objects a command's body may have. No command reads deeper
// than its top object; a body past it is refused before it is parsed, since parsing, freeing and
// writing a tree walk it by recursion, and a deep one would overflow a connection's small stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 32;
// The longest ban a moderator may give, in minutes; a permanent ban needs an admin.
inline constexpr std::uint32_t MODERATOR_BAN_MINUTES_MAX = 24 * 60;
const std::array<std::string_view, ROUTE_LABEL_COUNT>& route_labels();

// The index in route_labels() of a request's path, whatever its method.
std::size_t route_label(std::string_view path);

}  // namespace dartem::webpanel
