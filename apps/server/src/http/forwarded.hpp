// Who a request that came through a reverse proxy is from: the client the proxies the operator
// trusts name in their forwarding headers (X-Forwarded-For, Forwarded's for=). Every check that
// keys on the client's address takes it from here, through HttpRequest::peer.
#pragma once

#include <optional>
#include <vector>

#include "http/request.hpp"
#include "records/ip_network.hpp"
#include "sys/socket_address.hpp"

namespace dartem::http {

// The proxies whose forwarding headers are believed (DARTEM_WEB_TRUSTED_PROXIES); empty: none.
using TrustedProxies = std::vector<records::IpNetwork>;

bool is_trusted_proxy(const TrustedProxies& proxies, const sys::IpAddress& peer);

// The client of `request`, which came from `peer`. Any peer but a trusted proxy is its own
// client, whatever its headers say. Through a trusted proxy the client is the right-most address
// of the forwarding headers that is not itself a trusted proxy (the left-most when all are): the
// entries left of it were written by the client and are not believed. Nothing, for a trusted
// proxy, when its headers do not name a client: none came, the entry that counts cannot be read,
// or X-Forwarded-For and Forwarded both came and name different clients (a proxy passes on
// unchanged the one it does not write, so one of them is the client's own claim, and which one
// cannot be told).
std::optional<sys::IpAddress> client_address(const sys::IpAddress& peer,
                                             const TrustedProxies& proxies,
                                             const HttpRequest& request);

}  // namespace dartem::http
