// Who may use the web panel: the bearer token, the allow-list of client addresses, and the login
// of a request under "/api/" with the checks that come before its route.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "control/accounts.hpp"
#include "http/request.hpp"
#include "sys/socket_address.hpp"

namespace dartem::webpanel {

enum class TokenSource { Configured, None, Generated, Unavailable };

struct WebToken {
    std::optional<std::string> value;  // never empty when present
    TokenSource source = TokenSource::None;
};

// The configured token (DARTEM_WEB_TOKEN, trimmed); else none on a loopback bind; else a generated
// one. Unavailable (and no value) when a token is needed but the system has no secure random
// source.
WebToken load_web_token(std::string_view bind_address,
                        const std::optional<std::string>& configured);

// A text test of the address as written: no parsing, no name resolution.
bool is_loopback_bind(std::string_view bind_address);

// 128 secure random bits in lowercase hexadecimal, at least 24 digits.
std::optional<std::string> generate_web_token();

// The addresses of the comma-separated list (DARTEM_WEB_ALLOW_IP, raw) in order; pieces that are
// not an address are dropped.
std::vector<sys::IpAddress> load_web_allow_list(const std::optional<std::string>& text);

// "[10.0.0.5, ::1]"
std::string allow_list_text(const std::vector<sys::IpAddress>& allow_list);

bool is_peer_allowed(const std::vector<sys::IpAddress>& allow_list,
                     const std::optional<sys::IpAddress>& peer);

// Equality without an early exit: the time depends only on the shorter length.
bool token_matches(std::string_view presented, std::string_view token);

// What an Authorization header presents after "Bearer ", trimmed; empty for any other scheme.
std::string_view bearer_token(std::string_view authorization);

// Who a request comes from once its token is checked: an account, or "panel" for the panel's own
// token and for a panel that needs none.
struct Login {
    std::string name;
    control::Role role = control::Role::Viewer;
};

// "panel", an admin: the login of every request outside "/api/".
Login panel_login();

// Why a request under "/api/" is refused before its route.
enum class ApiRefusal { Unauthorized, CsrfOrigin, JsonRequired };

// The checks under "/api/", in their order: the token (the panel's own, or an account's by the
// SHA-256 of what was presented in `accounts`), the Host header when the panel has no token, and
// for a POST its content type and its origin. The login when all pass.
std::variant<Login, ApiRefusal> check_api_request(const http::HttpRequest& request,
                                                  const std::optional<std::string>& token,
                                                  const control::PublishedAccounts& accounts);

// The origin without its "http://" or "https://" must equal the Host header, ASCII letters in
// any case; a missing origin or host passes.
bool origin_matches_host(std::string_view origin, std::string_view host);

}  // namespace dartem::webpanel
