// The panel's listener: its routes, its limits, its refusals counted for the metrics.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "http/listener.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::webpanel {

inline constexpr std::size_t MAX_WEB_CONNECTIONS = 32;

// Connection threads started and not yet finished; only the listener thread increments it.
extern std::atomic<std::size_t> active_connections;

// The panel's: its routes, its connection count, its requests and refusals counted in `counts`,
// which must outlive every connection.
std::shared_ptr<const http::HttpService> panel_service(
    const control::SharedControl& control, const std::optional<std::string>& token,
    const std::vector<sys::IpAddress>& allow_list, PanelCounts& counts);

// The panel's listener: accepts forever.
void run_listener(sys::UniqueFd listener, const control::SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, PanelCounts& counts,
                  sys::LineSink& console);

// One connection's whole life: read the request, reply, close, release the slot.
void serve_connection(sys::UniqueFd socket, control::SharedControl control,
                      std::optional<std::string> token, PanelCounts& counts);

}  // namespace dartem::webpanel
