// A non-blocking UDP socket bound to a chosen local address and connected to one peer, so it
// sends to that peer only and receives from it only: what a game client uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "sys/socket_address.hpp"
#include "sys/system_error.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::sys {

class ConnectedUdp {
  public:
    // The error's step is "socket", "bind" or "connect". `receive_buffer_bytes` 0 keeps the
    // system's default.
    static std::variant<ConnectedUdp, SystemError> open(const SocketAddress& local,
                                                        const SocketAddress& peer,
                                                        std::size_t receive_buffer_bytes);

    int fd() const { return fd_.get(); }
    // False when the system did not take the datagram (a full buffer, an unreachable port).
    bool send(std::span<const std::uint8_t> datagram);
    // The length of the next waiting datagram, cut to the buffer; nothing when none is waiting.
    std::optional<std::size_t> receive(std::span<std::uint8_t> buffer);

  private:
    explicit ConnectedUdp(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace dartem::sys
