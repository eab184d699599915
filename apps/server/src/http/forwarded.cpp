/*
 * Turns the forwarding headers of a request into one client address, or into nothing when they
 * cannot be relied on. client_address first checks the connecting peer, then splits each header
 * that came into hops, which right_most_untrusted reads from the end with read_node. Both headers
 * go through that same walk, so their results can be compared. No state is kept between calls.
 */
#include "http/forwarded.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "base/parse.hpp"
#include "base/text.hpp"

namespace dartem::http {

namespace {

// One hop as the headers write it: an address alone, IPv4 with a port, IPv6 in brackets with or
// without a port. Nothing for anything else ("unknown", an obfuscated name, garbage).
std::optional<sys::IpAddress> read_node(std::string_view node) {
    // The bare form goes first: an IPv6 address without brackets would otherwise be cut at its
    // first colon, as if a port followed.
    if (auto ip = records::parse_ip(node)) return ip;
    std::optional<sys::IpAddress> ip;
    std::string_view rest;
    if (node.starts_with('[')) {
        const std::size_t close = node.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        if (auto v6 = sys::parse_ipv6(node.substr(1, close - 1))) ip = sys::unmapped(*v6);
        rest = node.substr(close + 1);
    } else {
        const std::size_t colon = node.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        ip = sys::parse_ipv4(node.substr(0, colon));
        rest = node.substr(colon);
    }
    if (!ip) return std::nullopt;
    // The port is checked but not kept, and anything else after the address refuses the hop:
    // "[2001:db8::1]x" leaves "x" and names nobody.
    if (!rest.empty() && !(rest.front() == ':' && base::parse_port(rest.substr(1)))) {
        return std::nullopt;
    }
    return ip;
}

// The client among the hops, first to last as the proxies appended them.
std::optional<sys::IpAddress> right_most_untrusted(const std::vector<std::string>& hops,
                                                   const TrustedProxies& proxies) {
    std::optional<sys::IpAddress> left_most;
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        const auto ip = read_node(*hop);
        // An unreadable hop ends the walk instead of being skipped, since going past it would
        // believe entries further left.
        if (!ip) return std::nullopt;
        if (!is_trusted_proxy(proxies, *ip)) return ip;
        left_most = ip;
    }
    return left_most;
}

// An empty list or a trailing comma gives an empty hop, not a shorter list.
std::vector<std::string> forwarded_for_hops(std::string_view list) {
    std::vector<std::string> hops;
    while (true) {
        const std::size_t comma = list.find(',');
        hops.emplace_back(base::trim_white_space(list.substr(0, comma)));
        if (comma == std::string_view::npos) return hops;
        list.remove_prefix(comma + 1);
    }
}

// Forwarded's elements split at commas outside quoted strings, each element's pairs at
// semicolons; each element's for= value (unquoted) is a hop, an element without one an empty
// hop, which names nobody. Nothing when the quoting does not close.
std::optional<std::vector<std::string>> forwarded_hops(std::string_view header) {
    std::vector<std::string> hops;
    std::string name;
    std::string value;
    std::string hop;
    bool in_value = false;
    bool quoted = false;
    // Pairs other than for= leave hop as it is; a second for= in one element replaces the first.
    const auto end_pair = [&] {
        if (base::equal_ignoring_ascii_case(base::trim_white_space(name), "for")) {
            hop = quoted ? value : std::string(base::trim_white_space(value));
        }
        name.clear();
        value.clear();
        in_value = false;
    };
    for (std::size_t i = 0; i < header.size(); ++i) {
        const char c = header[i];
        if (quoted) {
            // An escaped character is taken literally, so \" does not close the string.
            if (c == '\\' && i + 1 < header.size()) {
                value += header[++i];
            } else if (c == '"') {
                quoted = false;
            } else {
                value += c;
            }
        } else if (c == '"' && in_value) {
            quoted = true;
        } else if (c == '=' && !in_value) {
            in_value = true;
        } else if (c == ';' || c == ',') {
            end_pair();
            if (c == ',') {
                // Leaves hop empty, so an element without for= cannot inherit the address before
                // it.
                hops.push_back(std::exchange(hop, std::string()));
            }
        } else {
            (in_value ? value : name) += c;
        }
    }
    if (quoted) return std::nullopt;
    // No separator follows the last pair, so it is ended here.
    end_pair();
    hops.push_back(hop);
    return hops;
}

}  // namespace

bool is_trusted_proxy(const TrustedProxies& proxies, const sys::IpAddress& peer) {
    return std::any_of(proxies.begin(), proxies.end(), [&peer](const records::IpNetwork& network) {
        return records::contains(network, peer);
    });
}

std::optional<sys::IpAddress> client_address(const sys::IpAddress& peer,
                                             const TrustedProxies& proxies,
                                             const HttpRequest& request) {
    if (!is_trusted_proxy(proxies, peer)) return peer;
    std::optional<sys::IpAddress> by_forwarded_for;
    if (request.forwarded_for) {
        by_forwarded_for =
            right_most_untrusted(forwarded_for_hops(*request.forwarded_for), proxies);
        // A header that came but names nobody refuses the request, even if Forwarded would name a
        // client.
        if (!by_forwarded_for) return std::nullopt;
    }
    if (!request.forwarded) return by_forwarded_for;
    const auto hops = forwarded_hops(*request.forwarded);
    if (!hops) return std::nullopt;
    const auto by_forwarded = right_most_untrusted(*hops, proxies);
    if (!by_forwarded) return std::nullopt;
    // Ports are already dropped, so the same address with different ports still agrees.
    if (by_forwarded_for && *by_forwarded_for != *by_forwarded) return std::nullopt;
    return by_forwarded;
}

}  // namespace dartem::http
