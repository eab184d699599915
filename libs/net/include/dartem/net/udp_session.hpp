// A session over a real UDP socket: the client's whole network side, polled from the client's
// own loop (no thread of its own).
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dartem/net/message.hpp"
#include "dartem/net/session.hpp"

namespace dartem::net {

// Why a session could not be opened: the call that failed and its description, and errno
// (0 when the resolver failed).
struct SystemError {
    std::string what;
    int code = 0;
};

class UdpSession {
  public:
    // Resolves `host` (an address or a name) and connects a UDP socket to it, so only the
    // server's datagrams are read. Nothing is sent before the first poll.
    static std::variant<UdpSession, SystemError> open(const std::string& host, std::uint16_t port,
                                                      SessionSettings settings);

    UdpSession(UdpSession&& other) noexcept;
    UdpSession& operator=(UdpSession&& other) noexcept;
    UdpSession(const UdpSession&) = delete;
    UdpSession& operator=(const UdpSession&) = delete;
    ~UdpSession();

    // Waits at most `wait` for one message from the server, sending what falls due meanwhile.
    // Datagrams that do not decode are skipped.
    std::optional<Message> poll(std::chrono::milliseconds wait);
    // The same for callers with a decoder of their own: `take` gets the bytes of each datagram
    // received within `wait` until it returns true, and must report what it decoded to
    // `session()`. False when `wait` ended first.
    template <class Take>
    bool poll_with(std::chrono::milliseconds wait, Take&& take) {
        const SessionTime deadline = SessionClock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - SessionClock::now(), SessionClock::duration::zero()));
            const auto datagram = poll_datagram(left);
            if (!datagram) return false;
            if (take(*datagram)) return true;
        }
    }
    // One datagram's bytes, valid until the next call; nothing when `wait` ended first.
    std::optional<std::span<const std::uint8_t>> poll_datagram(std::chrono::milliseconds wait);

    // One message to the server; false when the socket refused it.
    bool send(const Message& message);
    bool send_datagram(std::span<const std::uint8_t> datagram);

    Session& session() { return session_; }
    const Session& session() const { return session_; }
    SessionStatus status() const { return session_.status(); }
    std::uint16_t player_id() const { return session_.player_id(); }

  private:
    UdpSession(int fd, Session session);

    int fd_ = -1;
    Session session_;
    std::array<std::uint8_t, 2048> received_{};
    std::vector<std::uint8_t> sent_;
};

}  // namespace dartem::net
