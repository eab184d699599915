// The game loop: receive one datagram, decode it, hand it to its handler, run the periodic tasks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dartem/net/message.hpp"
#include "game/after_handling.hpp"
#include "game/game.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

inline constexpr auto RECV_TIMEOUT = std::chrono::milliseconds(200);
inline constexpr std::size_t RECV_BUFFER_SIZE = 2048;

// The running server's sink: every datagram goes out through the game socket, counted by kind.
class SocketSink final : public DatagramSink {
  public:
    SocketSink(sys::UdpSocket& socket, control::Metrics& metrics)
        : socket_(socket), metrics_(metrics) {}
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override;
    void send_to_many(std::span<const sys::SocketAddress* const> peers,
                      std::span<const std::uint8_t> datagram) override;

  private:
    void count_sent(std::span<const std::uint8_t> datagram, std::size_t copies, std::size_t failed);

    sys::UdpSocket& socket_;
    control::Metrics& metrics_;
};

// The message, or nothing; counts the datagram and, when it is refused, the reason. A datagram
// with our magic but another version is reported on standard error within the mismatch bound
// (the first from an address at once, then one line per address per interval, under a cap for
// all addresses together); every other refused datagram is dropped silently.
std::optional<net::Message> decode_and_count(Game& game, std::span<const std::uint8_t> datagram,
                                             const sys::SocketAddress& from, TimePoint now);

// A failed receive, reported on standard error within its bound and counted.
void report_receive_error(Game& game, int error_number, TimePoint now);

// Hands the message to its handler; whether the periodic tasks run afterwards.
AfterHandling dispatch(Game& game, net::Message&& message, const sys::SocketAddress& from,
                       TimePoint now);

// Never returns. The only place that reads the clock and receives.
[[noreturn]] void run_game_loop(sys::UdpSocket& socket, Game& game);

}  // namespace dartem::game
