// Buffers for one recvmmsg: up to a fixed number of datagrams at once, each in its own slot with
// its sender, allocated once and reused for every receive.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sys/socket_address.hpp"

namespace dartem::sys {

class ReceiveBatch {
  public:
    // `capacity` datagrams of at most `datagram_size` bytes each; longer ones are cut.
    ReceiveBatch(std::size_t capacity, std::size_t datagram_size);
    ReceiveBatch(const ReceiveBatch&) = delete;
    ReceiveBatch& operator=(const ReceiveBatch&) = delete;

    // The datagrams of the last receive, in the order they arrived.
    std::size_t size() const { return count_; }
    std::span<const std::uint8_t> bytes(std::size_t i) const;
    // Nothing when the sender's address is of a family the server does not speak.
    std::optional<SocketAddress> from(std::size_t i) const;

    // For the socket: the headers of one recvmmsg, pointed at the slots again, and how many
    // datagrams it placed in them.
    std::span<mmsghdr> headers_for_receive();
    void received(std::size_t count) { count_ = count; }

  private:
    std::size_t datagram_size_;
    std::vector<std::uint8_t> buffers_;
    std::vector<iovec> slots_;
    std::vector<sockaddr_storage> senders_;
    std::vector<mmsghdr> headers_;
    std::size_t count_ = 0;
};

}  // namespace dartem::sys
