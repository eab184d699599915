// The accept loop and the connection threads of the web panel.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::web {

// Connection threads started and not yet finished; only the listener thread increments it.
extern std::atomic<std::size_t> active_connections;

// Accepts forever. A connection thread that cannot be created closes only its own connection.
void run_listener(sys::UniqueFd listener, const SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, sys::LineSink& console);

// One connection's whole life: read the request, reply, close, release the slot.
void serve_connection(sys::UniqueFd socket, SharedControl control,
                      std::optional<std::string> token);

}  // namespace dartem::web
