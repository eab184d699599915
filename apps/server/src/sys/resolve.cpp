/*
 * Does the cheap checks first: the port is parsed before the host is looked at, so a bad port is
 * reported without a lookup. numeric_address then settles plain addresses, and getaddrinfo is
 * asked only about the hosts it turns down. The result is a list with at least one address or a
 * ResolveError.
 */
#include "sys/resolve.hpp"

#include <netdb.h>

#include <memory>
#include <optional>

#include "base/parse.hpp"

namespace dartem::sys {

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

std::optional<SocketAddress> numeric_address(std::string_view host, std::uint16_t port) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        if (auto ip = parse_ipv6(host.substr(1, host.size() - 2))) {
            return SocketAddress::from_ip(*ip, port);
        }
        // Bracketed text that is not IPv6 is not tried as IPv4; the caller hands it to the
        // resolver, brackets included.
        return std::nullopt;
    }
    if (auto ip = parse_ipv4(host)) {
        return SocketAddress::from_ip(*ip, port);
    }
    return std::nullopt;
}

}  // namespace

ResolveResult resolve_bind_address(std::string_view text, int socket_type) {
    // The last colon keeps those of an IPv6 host together: "[::1]:8080" gives "[::1]" and "8080".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return ResolveError{"invalid socket address"};
    }
    const std::string_view host = text.substr(0, colon);
    const auto port = base::parse_port(text.substr(colon + 1));
    if (!port) {
        return ResolveError{"invalid port value"};
    }
    if (auto numeric = numeric_address(host, *port)) {
        return std::vector<SocketAddress>{*numeric};
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the resolver would list an address once for each type.
    hints.ai_socktype = socket_type;
    addrinfo* raw = nullptr;
    const std::string host_text(host);
    const int status = getaddrinfo(host_text.c_str(), nullptr, &hints, &raw);
    if (status != 0) {
        return ResolveError{gai_strerror(status)};
    }
    const std::unique_ptr<addrinfo, AddrInfoFree> list(raw);

    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (auto address = SocketAddress::from_native(entry->ai_addr, entry->ai_addrlen)) {
            // The lookup was given no service, so its entries carry no port: each is rebuilt with
            // the parsed one.
            addresses.push_back(SocketAddress::from_ip(address->ip(), *port));
        }
    }
    if (addresses.empty()) {
        return ResolveError{"could not resolve to any addresses"};
    }
    return addresses;
}

}  // namespace dartem::sys
