// The other end of a server socket in tests and measurements: a plain UDP socket on a loopback
// address, usually with a port of the system's choice.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>

#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::testing {

struct LoopbackEndpoint {
    // Bound to `local`; port 0 lets the system choose, learned into `at`.
    explicit LoopbackEndpoint(const sys::SocketAddress& local)
        : fd(::socket(local.family() == sys::IpFamily::V4 ? AF_INET : AF_INET6,
                      SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_storage name{};
        socklen_t size = sizeof name;
        if (!fd.valid() || ::bind(fd.get(), local.native(), local.native_size()) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&name), &size) != 0) {
            return;
        }
        at =
            sys::SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&name), size).value();
        bound = true;
    }

    // Throws away every datagram waiting, so none is dropped later for a full buffer.
    void drain() const {
        std::array<std::uint8_t, 256> bytes{};
        while (::recv(fd.get(), bytes.data(), bytes.size(), MSG_DONTWAIT) > 0) {
        }
    }

    sys::UniqueFd fd;
    sys::SocketAddress at;
    bool bound = false;  // the socket, its bind and the learned port all succeeded
};

}  // namespace dartem::testing
