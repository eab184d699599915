// A game client for tests: a UDP socket on a chosen loopback source address that speaks the
// protocol through libs/net.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dartem/net/message.hpp"
#include "support/owned_fd.hpp"

namespace dartem::e2e {

class UdpClient {
  public:
    // Bound to `source_ip` on a port the system picks (IPv4, or IPv6 when the text has a colon),
    // talking to the server at `server_ip`:`server_port`. A failure is recorded as a test failure.
    UdpClient(std::string_view source_ip, std::uint16_t server_port,
              std::string_view server_ip = "127.0.0.1");

    void send(const net::Message& message);
    void send_bytes(std::span<const std::uint8_t> datagram);

    // The next datagram from anywhere, as it came; nothing at the deadline.
    std::optional<std::vector<std::uint8_t>> receive_bytes(std::chrono::milliseconds timeout);
    // The next datagram, decoded; an undecodable one is recorded as a test failure.
    std::optional<net::Message> receive(std::chrono::milliseconds timeout);

    // The next message of that kind within the time, passing over others (the world broadcast,
    // for instance, arrives whenever it is due).
    template <class Kind>
    std::optional<Kind> receive_kind(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto message = receive(left);
            if (!message) return std::nullopt;
            if (auto* wanted = std::get_if<Kind>(&*message)) return std::move(*wanted);
        }
    }

    // Listens for the whole window; the first message that arrived in it, if any (so a test can
    // show what came instead of silence).
    std::optional<net::Message> expect_nothing(std::chrono::milliseconds window);

    // The local address as the server prints it: "127.0.0.2:40000" or "[::1]:40000".
    std::string local_address_text() const;
    std::uint16_t local_port() const;

  private:
    OwnedFd fd_;
    sockaddr_storage server_{};
    socklen_t server_size_ = 0;
    std::string source_ip_;
    bool v6_ = false;
};

}  // namespace dartem::e2e
