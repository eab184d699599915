// The accept loop and the connection threads of a listener that answers one bounded request per
// connection (the web panel, the metrics listener): the limits in all, per client address and per
// network, the first bytes' deadline, the oldest connection without a whole head closed for a
// newcomer when every slot is taken, the slot kept for a health check, the back-off after a failed
// accept, and the drain before close.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/forwarded.hpp"
#include "http/reply.hpp"
#include "http/request.hpp"
#include "http/waiting_heads.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::http {

// The admin page needs two at once; one address holding more would lock every other client out.
inline constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 8;
// One holder of a whole network (an IPv4 /24, an IPv6 /64, where addresses come cheap) gets half
// of the panel's connections at most.
inline constexpr std::size_t MAX_CONNECTIONS_PER_NETWORK = 16;

// How long a connection may stay silent before its first bytes; a client sends its request as
// soon as it connects, and an idle one gives its slot back this soon.
inline constexpr std::chrono::milliseconds FIRST_BYTES_TIMEOUT{1000};

// Why a connection was closed before it was read, as labels in this order.
enum class Refusal : std::size_t { NotAllowed, TooManyConnections, ClosedForNewcomer };
inline constexpr std::array<std::string_view, 3> REFUSALS = {
    "not_allowed",           // outside the allow-list, answered 403 (a proxy's client: once read)
    "too_many_connections",  // every connection slot busy, closed unanswered
    "closed_for_newcomer",   // its head had not come when a newcomer found every slot taken
};
using RefusalCounts = std::array<std::atomic<std::uint64_t>, REFUSALS.size()>;

// Open connections per client address and per network (an IPv4 /24, an IPv6 /64; an IPv4-mapped
// address counts as its IPv4 one): taken by the listener, given back by the connection.
class AddressSlots {
  public:
    explicit AddressSlots(std::size_t per_address = MAX_CONNECTIONS_PER_ADDRESS,
                          std::size_t per_network = MAX_CONNECTIONS_PER_NETWORK)
        : per_address_(per_address), per_network_(per_network) {}
    // False, and nothing taken, when the address or its network is at its limit.
    bool take(const sys::IpAddress& ip);
    void give_back(const sys::IpAddress& ip);

  private:
    std::size_t per_address_;
    std::size_t per_network_;
    std::mutex mutex_;
    std::unordered_map<sys::IpAddress, std::size_t, sys::IpAddressHash> addresses_;
    std::unordered_map<sys::IpAddress, std::size_t, sys::IpAddressHash> networks_;
};

// Whether a peer may connect at all; an address is absent when the system cannot tell.
using PeerCheck = std::function<bool(const std::optional<sys::IpAddress>&)>;

// One listener's rules: who may connect, how many at once, and what answers a request. Built by
// name, `HttpService{.answer = ..., .max_connections = 8}`; a field left out keeps its default.
struct HttpService {
    std::function<Reply(const HttpRequest&)> answer = {};
    std::size_t max_connections = 0;
    // Open connections one client address, and one network, may hold.
    std::size_t max_per_address = MAX_CONNECTIONS_PER_ADDRESS;
    std::size_t max_per_network = MAX_CONNECTIONS_PER_NETWORK;
    PeerCheck is_allowed = {};  // empty: everyone
    // Peers whose connections carry other clients' requests. Their own address is held to no
    // limit of its own and checked against nothing; the client their headers name (client_address)
    // is, once the head has come: outside the allow-list answered 403, at its own limit closed
    // unanswered, unnamed answered 400.
    TrustedProxies trusted_proxies = {};
    // Where refused connections are counted, by REFUSALS; nothing: not counted.
    RefusalCounts* refused = nullptr;
    // When given, one connection more is let in while the others are all taken, from any address,
    // and its request answered only when this holds for it (a health check that must get through
    // a listener someone fills); other requests in that slot are closed unanswered.
    std::function<bool(const HttpRequest&)> kept_slot_for = {};
    // Told of every reply before it is written, a bad request's included, with the request's path.
    std::function<void(std::string_view path, const Reply&)> on_reply = {};
};

// One listener: its rules, and what its accept loop and its connection threads share, the count
// of open connections, the slots per address and the connections still waiting for their heads.
// Whoever starts the listener makes it; the accept loop and every connection thread hold it through
// a std::shared_ptr, so it lives as long as the last of them, detached threads included.
struct HttpListener {
    explicit HttpListener(HttpService rules)
        : service(std::move(rules)),
          per_address(service.max_per_address, service.max_per_network) {}
    const HttpService service;
    // Connection threads started and not yet finished; only the accept loop adds to it.
    std::atomic<std::size_t> connections{0};
    AddressSlots per_address;
    WaitingHeads waiting;
};

// Resolves the host:port text and listens on the first address that binds; on a failure writes
// "{prefix} failed to bind {address}: {reason}" and gives nothing.
std::optional<sys::UniqueFd> bind_listener(const std::string& bind_address, int backlog,
                                           std::string_view prefix, sys::LineSink& console);

// Accepts forever. A connection thread that cannot be created closes only its own connection;
// its line starts with `prefix` ("[dartem-web]").
void run_http_listener(sys::UniqueFd socket, std::shared_ptr<HttpListener> listener,
                       std::string_view prefix, sys::LineSink& console);

// One connection's whole life: read the request within the deadline, reply, close `socket`,
// give back the slot the accept loop took for it in `listener.connections`, and end the wait it
// entered for it in `listener.waiting` under `ticket`.
void serve_http_connection(sys::UniqueFd& socket, HttpListener& listener,
                           WaitingHeads::Ticket ticket);

}  // namespace dartem::http
