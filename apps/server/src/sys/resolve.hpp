// Turns a bind text ("host:port") into the socket addresses to try, in order.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/socket_address.hpp"

namespace dartem::sys {

struct ResolveError {
    std::string text;  // "invalid port value", "could not resolve to any addresses", ...
};

using ResolveResult = std::variant<std::vector<SocketAddress>, ResolveError>;

// A numeric IPv4 "a.b.c.d:port" or bracketed IPv6 "[addr]:port" is taken directly; otherwise the
// text is split at its last colon and the host looked up with the system resolver. A port part
// that is not a decimal number from 0 to 65535 is an error, never wrapped round.
ResolveResult resolve_bind_address(std::string_view text, int socket_type);

}  // namespace dartem::sys
