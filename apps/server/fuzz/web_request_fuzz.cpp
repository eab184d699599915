// Arbitrary bytes as one request: parsed, handled with and without a token (a viewer's account
// token "acct" known in both cases), and with the token behind the budget of failed logins from
// one of two client addresses, and the reply must be one of the fixed shapes, whatever arrives; its
// forwarding headers read as a trusted proxy's, and ignored from any other peer. The same bytes
// also reach the reader in segments whose size the first byte chooses, so every way a head and a
// body can be split is tried. Each input runs on a stack of a connection thread's size, where the
// panel handles it.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/sha256.hpp"
#include "control/accounts.hpp"
#include "http/forwarded.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "small_stack.hpp"
#include "sys/console.hpp"
#include "webpanel/admin_page.hpp"
#include "webpanel/login_budget.hpp"
#include "webpanel/routes.hpp"

namespace {

using dartem::http::Reply;

// The routes' own list, so a refusal added to the route table is allowed here at once.
const std::set<std::pair<std::string, std::string>>& fixed_replies() {
    static const std::set<std::pair<std::string, std::string>> replies = [] {
        std::set<std::pair<std::string, std::string>> made;
        for (const Reply& reply : dartem::webpanel::fixed_replies())
            made.emplace(reply.status, reply.body);
        return made;
    }();
    return replies;
}

// One of the page's own files, byte for byte, as it is served at its path.
bool is_page_file(const Reply& reply) {
    const auto files = dartem::webpanel::page_files();
    return reply.status == "200 OK" &&
           std::any_of(files.begin(), files.end(), [&](const auto& file) {
               return file.content_type == reply.content_type && file.text == reply.body;
           });
}

// 429 {"error":"rate_limited"} with "Retry-After: N", N whole seconds of the lock-out left.
bool is_locked_out(const Reply& reply) {
    if (reply.status != "429 Too Many Requests" || reply.content_type != "application/json" ||
        reply.body != "{\"error\":\"rate_limited\"}") {
        return false;
    }
    const std::string_view prefix = "Retry-After: ";
    const std::string_view header = reply.headers;
    if (!header.starts_with(prefix) || !header.ends_with("\r\n")) return false;
    const std::string_view digits = header.substr(prefix.size(), header.size() - prefix.size() - 2);
    int seconds = 0;
    const auto [stop, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    return error == std::errc() && stop == digits.data() + digits.size() && seconds >= 1 &&
           seconds <= dartem::webpanel::LOGIN_LOCKOUT.count();
}

void check(const Reply& reply) {
    const bool page = is_page_file(reply);
    const bool report =
        reply.status == "200 OK" && reply.content_type == "application/json" &&
        (reply.body.starts_with("{\"bind_addr\":") || reply.body.starts_with("{\"bans\":[") ||
         reply.body.starts_with("{\"next\":") || reply.body.starts_with("{\"players\":[") ||
         reply.body.starts_with("{\"interval_secs\":") || reply.body.starts_with("{\"name\":") ||
         reply.body.starts_with("{\"announcements\":[") || reply.body.starts_with("{\"private\":"));
    const bool fixed =
        fixed_replies().count({std::string(reply.status), reply.body}) == 1 &&
        reply.content_type == (reply.body == "not found" ? "text/plain" : "application/json");
    const bool locked_out = is_locked_out(reply);
    if (!page && !report && !fixed && !locked_out) std::abort();
    // The page's files and a lock-out alone carry headers of their own, after the three every
    // reply has.
    if (!page && !locked_out && !reply.headers.empty()) std::abort();
    const std::string head = dartem::http::response_head(reply);
    if (!head.ends_with("\r\nConnection: close\r\n" + std::string(reply.headers) + "\r\n"))
        std::abort();
}

// The budget's reports go nowhere: only the replies are checked.
class Unwritten final : public dartem::sys::LineSink {
  public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
};

bool mentions_length(const std::uint8_t* data, std::size_t size) {
    std::string lower(reinterpret_cast<const char*>(data), size);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower.find("content-length") != std::string::npos;
}

// Whether the bytes fill the reader's buffer before a head's blank line ends.
bool head_overflows(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < dartem::http::REQUEST_BUFFER_SIZE) return false;
    const std::string_view buffer(reinterpret_cast<const char*>(bytes.data()),
                                  dartem::http::REQUEST_BUFFER_SIZE);
    return buffer.find("\r\n\r\n") == std::string_view::npos &&
           buffer.find("\n\n") == std::string_view::npos;
}

void run_input(const std::uint8_t* data, std::size_t size) {
    static const dartem::control::SharedControl control = [] {
        dartem::control::ControlState state;
        state.bind_addr = "127.0.0.1:7777";
        state.players.resize(1);
        state.players[0].id = 3;
        dartem::control::SharedControl made(std::move(state));
        made.accounts().publish(
            std::make_shared<const dartem::control::AccountTable>(dartem::control::AccountTable{
                {dartem::base::sha256_hex("acct"), {"vera", dartem::control::Role::Viewer}}}));
        return made;
    }();
    static dartem::webpanel::LoginBudget budget;
    static Unwritten console;
    const auto now = dartem::control::Clock::now();
    static const dartem::http::TrustedProxies proxies = {
        dartem::records::parse_ip_network("127.0.0.0/8").value(),
        dartem::records::parse_ip_network("2001:db8::/32").value()};
    static const dartem::sys::IpAddress proxy = dartem::sys::parse_ipv4("127.0.0.1").value();
    static const dartem::sys::IpAddress client = dartem::sys::parse_ipv4("198.51.100.7").value();
    const auto handle = [&](const dartem::http::HttpRequest& request) {
        (void)dartem::http::client_address(proxy, proxies, request);
        if (dartem::http::client_address(client, proxies, request) != client) std::abort();
        check(dartem::webpanel::handle_request(request, control, std::nullopt, now));
        check(dartem::webpanel::handle_request(request, control, std::string("tok"), now));
        dartem::http::HttpRequest from = request;
        from.peer = size % 2 == 0 ? "127.0.0.9" : "127.0.0.10";
        check(dartem::webpanel::handle_request(from, control, std::string("tok"), budget, console,
                                               now));
    };
    if (const auto request = dartem::http::parse_request(std::span(data, size))) handle(*request);

    if (size > 0) {
        const std::size_t segment = 1 + data[0] % 64;
        std::span<const std::uint8_t> rest(data + 1, size - 1);
        const auto read = dartem::http::read_request([&](std::span<std::uint8_t> into) {
            const std::size_t n = std::min({segment, into.size(), rest.size()});
            std::copy_n(rest.begin(), n, into.begin());
            rest = rest.subspan(n);
            return std::optional<std::size_t>(n);
        });
        if (const auto* request = std::get_if<dartem::http::HttpRequest>(&read)) handle(*request);
        // Only a Content-Length (its value, or the body it announces) or a head longer than the
        // buffer can make a request bad.
        if (std::holds_alternative<dartem::http::BadRequest>(read) &&
            !mentions_length(data, size) && !head_overflows(std::span(data + 1, size - 1))) {
            std::abort();
        }
    }
    // The queue would grow without the game loop; empty it as the loop would.
    control.with_lock([](dartem::control::ControlState& state) { state.pending_requests.clear(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static dartem::fuzzing::SmallStackRunner runner;
    runner.run([&] { run_input(data, size); });
    return 0;
}
