#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "support/owned_fd.hpp"

namespace dartem::e2e {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds the port (0: any) and reports the port bound, 0 when it is taken.
std::uint16_t bind_port(int type, std::uint16_t port, OwnedFd& holder) {
    holder = OwnedFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    if (!holder.valid()) return 0;
    sockaddr_in address = loopback(port);
    if (::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    socklen_t size = sizeof address;
    if (::getsockname(holder.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

}  // namespace

std::uint16_t find_free_port(PortUse use) {
    constexpr int ATTEMPTS = 50;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        OwnedFd first;
        OwnedFd second;
        switch (use) {
            case PortUse::Udp:
                if (const auto port = bind_port(SOCK_DGRAM, 0, first)) return port;
                break;
            case PortUse::Tcp:
                if (const auto port = bind_port(SOCK_STREAM, 0, first)) return port;
                break;
            case PortUse::UdpAndTcp:
                if (const auto port = bind_port(SOCK_DGRAM, 0, first);
                    port != 0 && bind_port(SOCK_STREAM, port, second) == port) {
                    return port;
                }
                break;
        }
    }
    ADD_FAILURE() << "no free loopback port found";
    return 0;
}

}  // namespace dartem::e2e
