// The running server's sink: every datagram goes out through the game socket, counted by kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "control/metrics.hpp"
#include "game/game.hpp"
#include "sys/socket_address.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

class SocketSink final : public DatagramSink {
  public:
    SocketSink(sys::UdpSocket& socket, control::Metrics& metrics)
        : socket_(socket), metrics_(metrics) {}
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override;
    // All copies in one sendmmsg.
    void send_to_many(std::span<const sys::SocketAddress* const> peers,
                      std::span<const std::uint8_t> datagram) override;

  private:
    void count_sent(std::span<const std::uint8_t> datagram, std::size_t copies, std::size_t failed);

    sys::UdpSocket& socket_;
    control::Metrics& metrics_;
};

}  // namespace dartem::game
