/*
 * Decides who may use the panel's API. At start-up load_web_token settles the token, and
 * parse_network_list turns text into the networks that is_peer_allowed checks a client's address
 * against. For a request, check_api_request first finds the login, then checks the Host header
 * when the panel has no token, and for a POST the content type and origin as well. It returns
 * either the login or the reason for refusing.
 */
#include "webpanel/access_control.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/parse.hpp"
#include "base/sha256.hpp"
#include "base/text.hpp"
#include "sys/secure_random.hpp"

namespace dartem::webpanel {

namespace {

// Counts hexadecimal digits; generate_web_token fills shorter numbers up with zeros to this
// length.
constexpr std::size_t MIN_TOKEN_DIGITS = 24;

constexpr std::string_view JSON_TYPE = "application/json";

// Nothing when the panel needs a token and the request's is neither its own nor an account's.
// The panel's token is compared in constant time; an account's is found by the SHA-256 of what
// was presented, so the lookup's time tells nothing about any stored token. Without a token of
// its own the panel stays open as before, and an account's token still names its account.
std::optional<Login> login_of(const http::HttpRequest& request,
                              const std::optional<std::string>& token,
                              const control::PublishedAccounts& accounts) {
    const std::string_view presented = bearer_token(request.authorization);
    if (token && token_matches(presented, *token)) return panel_login();
    // An empty value means no usable bearer header, so no account is looked up for it.
    if (!presented.empty()) {
        if (auto account = accounts.find(base::sha256_hex(presented))) {
            return Login{std::move(account->name), account->role};
        }
    }
    // Reached when neither the panel's token nor an account matched. Without a panel token even an
    // unknown bearer value gets the panel's login.
    if (!token) return panel_login();
    return std::nullopt;
}

bool is_json_content_type(std::string_view content_type) {
    // Only the start is compared, so parameters may follow, as in "application/json;
    // charset=utf-8".
    return content_type.size() >= JSON_TYPE.size() &&
           base::equal_ignoring_ascii_case(content_type.substr(0, JSON_TYPE.size()), JSON_TYPE);
}

// Without a token, a page of any web site could rebind its own name to 127.0.0.1 and pass the
// origin check; a loopback name in the Host header shows that the browser meant this panel.
bool is_loopback_host(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    // An IPv6 literal has colons of its own, so the port is looked for after the bracket:
    // "[::1]:8080" splits into "[::1]" and ":8080".
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        port = host.substr(close + 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // What follows the name must be a colon and a valid port, or nothing; "[::1]x" is refused.
    if (!port.empty() && !(port.front() == ':' && base::parse_port(port.substr(1)))) {
        return false;
    }
    if (name == "[::1]") return true;
    if (name.size() == 9 && base::equal_ignoring_ascii_case(name, "localhost")) return true;
    const auto ip = sys::parse_ipv4(name);
    return ip && ip->bytes[0] == 127;
}

}  // namespace

// The scheme is matched with its exact case and one space; 7 is its length. Any other header gives
// an empty view. The result points into `authorization` and must not outlive it.
std::string_view bearer_token(std::string_view authorization) {
    constexpr std::string_view scheme = "Bearer ";
    return authorization.starts_with(scheme) ? base::trim_white_space(authorization.substr(7))
                                             : std::string_view{};
}

// A configured token wins even on a loopback address. None and Unavailable both come without a
// token, and check_api_request sees only its absence, so the caller has to tell them apart by the
// source.
WebToken load_web_token(std::string_view bind_address,
                        const std::optional<std::string>& configured) {
    if (configured) return {configured, TokenSource::Configured};
    if (is_loopback_bind(bind_address)) return {std::nullopt, TokenSource::None};
    if (auto generated = generate_web_token()) {
        return {std::move(generated), TokenSource::Generated};
    }
    return {std::nullopt, TokenSource::Unavailable};
}

bool is_loopback_bind(std::string_view bind_address) {
    return bind_address.starts_with("127.0.0.1:") || bind_address.starts_with("[::1]:");
}

std::optional<std::string> generate_web_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (!sys::fill_secure_random(bytes)) return std::nullopt;
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // Reads both halves with the first byte highest: bytes 0 to 7 make `high`, bytes 8 to 15 make
    // `low`.
    for (std::size_t i = 0; i < 8; ++i) {
        high = (high << 8) | bytes[i];
        low = (low << 8) | bytes[i + 8];
    }
    // One 128-bit number: the low half is always all 16 digits once the high half is non-zero.
    const std::string digits =
        high != 0 ? fmt::format("{:x}{:016x}", high, low) : fmt::format("{:x}", low);
    // Leading zeros are not printed, so the length varies up to 32. With `high` 1 there are 17
    // digits, and 7 zeros go in front.
    if (digits.size() >= MIN_TOKEN_DIGITS) return digits;
    return std::string(MIN_TOKEN_DIGITS - digits.size(), '0') + digits;
}

// Returns the networks, or the first piece that is not one. Empty pieces are skipped, so a
// trailing comma is harmless, and blank text gives an empty list, which is_peer_allowed takes as
// no restriction.
std::variant<std::vector<records::IpNetwork>, std::string> parse_network_list(
    std::string_view text) {
    std::vector<records::IpNetwork> networks;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = base::trim_white_space(text.substr(0, comma));
        if (!piece.empty()) {
            const auto network = records::parse_ip_network(piece);
            if (!network) return std::string(piece);
            networks.push_back(*network);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return networks;
}

std::string network_list_text(const std::vector<records::IpNetwork>& networks) {
    std::string text = "[";
    for (std::size_t i = 0; i < networks.size(); ++i) {
        if (i > 0) text += ", ";
        text += records::to_text(networks[i]);
    }
    text += "]";
    return text;
}

bool in_networks(const std::vector<records::IpNetwork>& networks, const sys::IpAddress& ip) {
    return std::any_of(networks.begin(), networks.end(),
                       [&](const records::IpNetwork& network) { return contains(network, ip); });
}

bool is_peer_allowed(const std::vector<records::IpNetwork>& allow_list,
                     const std::optional<sys::IpAddress>& peer) {
    // This comes before the test for an unknown peer: without a list, a client whose address could
    // not be read is let in too.
    if (allow_list.empty()) return true;
    if (!peer) return false;
    // A dual-stack listener sees its IPv4 clients as mapped addresses; they are IPv4 here.
    const sys::IpAddress client = sys::unmapped(*peer);
    if (client.family == sys::IpFamily::V4 && client.bytes[0] == 127) return true;
    constexpr std::array<std::uint8_t, 16> ipv6_loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
    if (client.family == sys::IpFamily::V6 && client.bytes == ipv6_loopback) return true;
    return in_networks(allow_list, client);
}

bool token_matches(std::string_view presented, std::string_view token) {
    // A difference in length already leaves a non-zero value: 3 against 4 characters gives 7. The
    // loop then only adds bits and never stops early, so its time does not show where the first
    // mismatch lies.
    std::size_t difference = presented.size() ^ token.size();
    const std::size_t common = std::min(presented.size(), token.size());
    for (std::size_t i = 0; i < common; ++i) {
        difference |=
            static_cast<unsigned char>(presented[i]) ^ static_cast<unsigned char>(token[i]);
    }
    return difference == 0;
}

Login panel_login() {
    return {"panel", control::Role::Admin};
}

std::variant<Login, ApiRefusal> check_api_request(const http::HttpRequest& request,
                                                  const std::optional<std::string>& token,
                                                  const control::PublishedAccounts& accounts) {
    auto login = login_of(request, token, accounts);
    // The login is checked first, so a request without one gets Unauthorized whatever else is
    // wrong with it.
    if (!login) return ApiRefusal::Unauthorized;
    // Applies only without a panel token; a request with no Host header skips it.
    if (!token && !request.host.empty() && !is_loopback_host(request.host)) {
        return ApiRefusal::CsrfOrigin;
    }
    if (request.method == "POST") {
        if (!is_json_content_type(request.content_type)) return ApiRefusal::JsonRequired;
        if (!origin_matches_host(request.origin, request.host)) return ApiRefusal::CsrfOrigin;
    }
    return std::move(*login);
}

bool origin_matches_host(std::string_view origin, std::string_view host) {
    // A missing header on either side passes, since clients other than browsers often send no
    // Origin.
    if (origin.empty() || host.empty()) return true;
    if (origin.starts_with("http://")) {
        origin.remove_prefix(7);
    } else if (origin.starts_with("https://")) {
        origin.remove_prefix(8);
    }
    return origin.size() == host.size() && base::equal_ignoring_ascii_case(origin, host);
}

}  // namespace dartem::webpanel
