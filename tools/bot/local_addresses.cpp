/*
 * Picks the source address for each bot player, with port 0: a given local address is used for all
 * of them, and without one, players of an IPv4 loopback server get loopback addresses counted up
 * from 127.0.0.2.
 */
#include "local_addresses.hpp"

#include <fmt/format.h>

namespace dartem::bot {

namespace {

std::optional<sys::IpAddress> parse_ip(std::string_view text) {
    // Brackets are stripped so that both [::1] and ::1 are accepted.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    if (auto v4 = sys::parse_ipv4(text)) return v4;
    return sys::parse_ipv6(text);
}

}  // namespace

std::variant<std::vector<sys::SocketAddress>, std::string> local_addresses(
    const std::optional<std::string>& local, const sys::SocketAddress& server,
    std::size_t players) {
    std::vector<sys::SocketAddress> addresses;
    if (local) {
        const auto ip = parse_ip(*local);
        if (!ip) return fmt::format("--local '{}' is not a numeric IP address", *local);
        if (ip->family != server.family()) {
            return fmt::format("--local '{}' is not of the server's address family", *local);
        }
        addresses.assign(players, sys::SocketAddress::from_ip(*ip, 0));
        return addresses;
    }
    const sys::IpAddress server_ip = server.ip();
    const bool loopback_v4 = server_ip.family == sys::IpFamily::V4 && server_ip.bytes[0] == 127;
    for (std::size_t i = 0; i < players; ++i) {
        // Unless the server is on IPv4 loopback the bytes stay zero, the unspecified address,
        // which leaves the choice of source to the system.
        sys::IpAddress ip{server_ip.family, {}};
        if (loopback_v4) ip.bytes = {127, 0, 0, static_cast<std::uint8_t>(2 + i)};
        addresses.push_back(sys::SocketAddress::from_ip(ip, 0));
    }
    return addresses;
}

}  // namespace dartem::bot
