// TCP sockets for the listeners and the loopback client: a listener, accepted connections, an
// outgoing connection, timeouts and whole writes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/socket_address.hpp"
#include "sys/system_error.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::sys {

// Tries each address in order (socket, bind, listen) and keeps the first that works; the error is
// that of the last address tried.
std::variant<UniqueFd, SystemError> listen_tcp(const std::vector<SocketAddress>& addresses,
                                               int backlog);

// Tries each address in order and keeps the first that connects within `timeout`; the error is
// that of the last address tried.
std::variant<UniqueFd, SystemError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                                std::chrono::milliseconds timeout);

// One accepted connection, or nothing when the accept failed.
std::optional<UniqueFd> accept_connection(const UniqueFd& listener);

// The peer's IP address, or nothing when the system cannot tell.
std::optional<IpAddress> peer_ip(const UniqueFd& socket);

// Sets both the receive and the send timeout; failures are ignored.
void set_io_timeouts(const UniqueFd& socket, std::chrono::milliseconds timeout);
// Sets the receive timeout alone (at least 1 ms); a failure is ignored.
void set_receive_timeout(const UniqueFd& socket, std::chrono::milliseconds timeout);

// One receive: the number of bytes (0 when the peer has closed), or nothing on an error or timeout.
std::optional<std::size_t> receive_some(const UniqueFd& socket, std::span<std::uint8_t> into);

// Waits as a receive does, within the receive timeout, without taking any byte: 1 when bytes
// have come, 0 at the end (the peer closed, or receiving was ended), nothing on an error or
// timeout.
std::optional<std::size_t> wait_for_bytes(const UniqueFd& socket);

// Whether the peer has sent bytes not yet received; never waits.
bool has_unread_bytes(const UniqueFd& socket);

// Ends the sending side (the peer reads an end of stream); receiving goes on. A failure is ignored.
void shutdown_sending(const UniqueFd& socket);

// Ends the receiving side: bytes already received can still be read, then every receive, one
// that waits on another thread included, returns 0. A failure is ignored.
void shutdown_receiving(const UniqueFd& socket);

// Sends every byte, repeating sends that were interrupted or partial; false on any other error or
// on a send that accepts nothing.
bool send_all(const UniqueFd& socket, std::string_view bytes);

}  // namespace dartem::sys
