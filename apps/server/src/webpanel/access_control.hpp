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
#include "records/ip_network.hpp"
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

// A comma-separated list of addresses and networks ("203.0.113.7, 2001:db8::/48"), read as
// `parse_ip_network` reads each piece once it is trimmed of white space; empty pieces are passed
// over. The first piece that is neither, trimmed, when there is one: a list that cannot be read
// whole is never used in part, since a dropped entry may be the one that was meant to narrow it.
std::variant<std::vector<records::IpNetwork>, std::string> parse_network_list(
    std::string_view text);

// "[10.0.0.5, 203.0.113.0/24, 2001:db8::/48]"
std::string network_list_text(const std::vector<records::IpNetwork>& networks);

// Whether the address is in one of the networks.
bool in_networks(const std::vector<records::IpNetwork>& networks, const sys::IpAddress& ip);

// DARTEM_WEB_ALLOW_IP: an empty list lets everyone in; else a loopback peer, or one in a listed
// network.
bool is_peer_allowed(const std::vector<records::IpNetwork>& allow_list,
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
