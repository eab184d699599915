// What each parsed request receives: the token, content-type, origin and host checks, the route
// table, and the fixed replies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "control/control_state.hpp"
#include "sys/unique_fd.hpp"
#include "webpanel/http_request.hpp"
#include "webpanel/report.hpp"

namespace dartem::webpanel {

struct Reply {
    std::string_view status;
    std::string_view content_type;
    std::string body;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// Exactly one reply per request. Checks and the JSON parse come before the control-state lock,
// which is held only to build the report or apply one command.
Reply handle_request(const HttpRequest& request, const control::SharedControl& control,
                     const std::optional<std::string>& token, ReportClock::time_point now);

// The origin without its "http://" or "https://" must equal the Host header, ASCII letters in
// any case; a missing origin or host passes.
bool origin_matches_host(std::string_view origin, std::string_view host);

// The head carries exactly Content-Type, Content-Length and "Connection: close".
std::string response_head(const Reply& reply);

// Head, then body, each written whole; errors are ignored, the caller closes the connection.
void write_response(const sys::UniqueFd& socket, const Reply& reply);

}  // namespace dartem::webpanel
