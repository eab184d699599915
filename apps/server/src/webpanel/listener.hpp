// The accept loop and the connection threads of the web panel, and of any other listener that
// answers one bounded request per connection (the metrics listener).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "control/control_state.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"
#include "webpanel/http_request.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {

inline constexpr std::size_t MAX_WEB_CONNECTIONS = 32;
// The admin page needs two at once; one address holding more would lock every other client out.
inline constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 8;

// Open connections per client address: taken by the listener, given back by the connection.
class AddressSlots {
  public:
    bool take(const sys::IpAddress& ip);
    void give_back(const sys::IpAddress& ip);

  private:
    std::mutex mutex_;
    std::unordered_map<sys::IpAddress, std::size_t, sys::IpAddressHash> counts_;
};

// Connection threads started and not yet finished; only the listener thread increments it.
extern std::atomic<std::size_t> active_connections;

// One listener's rules: who may connect, how many at once, and what answers a request. Its
// connection threads share it, so it outlives the listener that started them.
struct HttpService {
    std::function<Reply(const HttpRequest&)> answer;
    std::atomic<std::size_t>& connections;
    std::size_t max_connections = MAX_WEB_CONNECTIONS;
    std::vector<sys::IpAddress> allow_list;  // empty: everyone
    // Where refused connections are counted, by PANEL_REFUSALS; nothing: not counted.
    control::Counts<control::PANEL_REFUSALS.size()>* refused = nullptr;
    std::shared_ptr<AddressSlots> per_address = std::make_shared<AddressSlots>();
};

// Resolves the host:port text and listens on the first address that binds; on a failure writes
// "{prefix} failed to bind {address}: {reason}" and gives nothing.
std::optional<sys::UniqueFd> bind_listener(const std::string& bind_address, int backlog,
                                           std::string_view prefix, sys::LineSink& console);

// Accepts forever. A connection thread that cannot be created closes only its own connection;
// its line starts with `prefix` ("[dartem-web]").
void run_http_listener(sys::UniqueFd listener, std::shared_ptr<const HttpService> service,
                       std::string_view prefix, sys::LineSink& console);

// One connection's whole life: read the request within the deadline, reply, close, release the
// slot taken in `service.connections`.
void serve_http_connection(sys::UniqueFd socket, const HttpService& service);

// The panel's: its routes, its connection count, its refusals counted in the metrics.
std::shared_ptr<const HttpService> panel_service(const control::SharedControl& control,
                                                 const std::optional<std::string>& token,
                                                 const std::vector<sys::IpAddress>& allow_list);

// The panel's listener: accepts forever.
void run_listener(sys::UniqueFd listener, const control::SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, sys::LineSink& console);

// One connection's whole life: read the request, reply, close, release the slot.
void serve_connection(sys::UniqueFd socket, control::SharedControl control,
                      std::optional<std::string> token);

}  // namespace dartem::webpanel
