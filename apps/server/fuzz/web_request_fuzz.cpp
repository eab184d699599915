// Arbitrary bytes as one request: parsed, handled with and without a token, and the reply must
// be one of the fixed shapes, whatever arrives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <utility>

#include "http/reply.hpp"
#include "http/request.hpp"
#include "webpanel/routes.hpp"

namespace {

using dartem::http::Reply;

const std::set<std::pair<std::string, std::string>>& fixed_replies() {
    static const std::set<std::pair<std::string, std::string>> replies = {
        {"200 OK", "{\"ok\":true}"},
        {"401 Unauthorized", "{\"error\":\"unauthorized\"}"},
        {"415 Unsupported Media Type", "{\"error\":\"json_required\"}"},
        {"403 Forbidden", "{\"error\":\"csrf_origin\"}"},
        {"400 Bad Request", "{\"error\":\"bad_json\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_target\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_impact\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_action\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_chat\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_world\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_reason\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_minutes\"}"},
        {"400 Bad Request", "{\"error\":\"invalid_ip\"}"},
        {"400 Bad Request", "{\"error\":\"not_banned\"}"},
        {"503 Service Unavailable", "{\"error\":\"busy\"}"},
        {"404 Not Found", "not found"},
    };
    return replies;
}

void check(const Reply& reply) {
    const bool page = reply.status == "200 OK" && reply.content_type == "text/html; charset=utf-8";
    const bool report =
        reply.status == "200 OK" && reply.content_type == "application/json" &&
        (reply.body.starts_with("{\"bind_addr\":") || reply.body.starts_with("{\"bans\":["));
    const bool fixed =
        fixed_replies().count({std::string(reply.status), reply.body}) == 1 &&
        reply.content_type == (reply.body == "not found" ? "text/plain" : "application/json");
    if (!page && !report && !fixed) std::abort();
    const std::string head = dartem::http::response_head(reply);
    if (!head.ends_with("\r\nConnection: close\r\n\r\n")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const dartem::control::SharedControl control([] {
        dartem::control::ControlState state;
        state.bind_addr = "127.0.0.1:7777";
        state.players.resize(1);
        state.players[0].id = 3;
        return state;
    }());
    const auto request = dartem::http::parse_request(std::span(data, size));
    if (!request) return 0;
    const auto now = dartem::control::Clock::now();
    check(dartem::webpanel::handle_request(*request, control, std::nullopt, now));
    check(dartem::webpanel::handle_request(*request, control, std::string("tok"), now));
    // The queue would grow without the game loop; empty it as the loop would.
    control.with_lock([](dartem::control::ControlState& state) { state.pending_requests.clear(); });
    return 0;
}
