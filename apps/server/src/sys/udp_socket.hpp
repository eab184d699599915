// The server's UDP sockets, the game's and the query port's: bound once, a receive timeout,
// receive with the sender's address, send to one peer or the same bytes to several.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sys/receive_batch.hpp"
#include "sys/socket_address.hpp"
#include "sys/system_error.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::sys {

struct Datagram {
    std::size_t size = 0;  // bytes placed in the buffer, cut to its length
    SocketAddress from;
};

// Peers handed to one sendmmsg call: the game never has more recipients than players.
inline constexpr std::size_t SEND_BATCH = 16;

class UdpSocket {
  public:
    // Tries each address in turn with a socket of its family and keeps the first that binds. No
    // option is set before binding, so a port in use is a failure, never shared. The handle is not
    // inherited by child processes. The error is that of the last address tried.
    static std::variant<UdpSocket, SystemError> bind_first(
        const std::vector<SocketAddress>& addresses);

    // Nothing on success.
    std::optional<SystemError> set_receive_timeout(std::chrono::milliseconds timeout);

    // Asks for room for `bytes` of queued datagrams; the kernel caps it (net.core.rmem_max).
    std::optional<SystemError> set_receive_buffer(std::size_t bytes);
    // The room the kernel granted, as it reports it: on Linux twice what it was asked for, its
    // own bookkeeping counted in.
    std::variant<std::size_t, SystemError> receive_buffer() const;

    std::variant<Datagram, SystemError> receive_from(std::span<std::uint8_t> buffer);

    // Waits as receive_from does for the first datagram, then takes the others already queued
    // that fit the batch, without waiting; how many are in it.
    std::variant<std::size_t, SystemError> receive_batch(ReceiveBatch& batch);

    // Failures are ignored: the game never retries or reports a send.
    // False when the copy could not be sent.
    bool send_to(const SocketAddress& peer, std::span<const std::uint8_t> datagram);

    // The same bytes to every peer, in order, with one sendmmsg per SEND_BATCH peers. As with
    // send_to, a copy that fails is passed over: the rest still go, none goes twice.
    // How many copies failed.
    std::size_t send_to_many(std::span<const SocketAddress* const> peers,
                             std::span<const std::uint8_t> datagram);

  private:
    explicit UdpSocket(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

// Why a bind from text failed: the resolver's reason or the system's, as a console line says it.
struct BindError {
    std::string text;
};

// Resolves "host:port" as resolve_bind_address does and keeps the first address that binds.
std::variant<UdpSocket, BindError> bind_udp(std::string_view bind_address);

// A receive that found nothing before its timeout (or would block) is not worth reporting.
bool is_timeout(const SystemError& error);

}  // namespace dartem::sys
