#include "support/free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <random>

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

// Binds the port and reports the port bound, 0 when it is taken.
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

// Below Linux's ephemeral range (32768 and up), from which every client socket of the parallel
// tests takes its port: a port found free there could be taken by a connect before the server
// binds it.
constexpr std::uint16_t FIRST_CANDIDATE = 20000;
constexpr std::uint16_t LAST_CANDIDATE = 32767;

std::uint16_t candidate() {
    static std::mt19937 pick{std::random_device{}()};
    return std::uniform_int_distribution<std::uint16_t>(FIRST_CANDIDATE, LAST_CANDIDATE)(pick);
}

}  // namespace

std::uint16_t find_free_port(PortUse use) {
    constexpr int ATTEMPTS = 200;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        OwnedFd first;
        OwnedFd second;
        const std::uint16_t port = candidate();
        switch (use) {
            case PortUse::Udp:
                if (bind_port(SOCK_DGRAM, port, first) == port) return port;
                break;
            case PortUse::Tcp:
                if (bind_port(SOCK_STREAM, port, first) == port) return port;
                break;
            case PortUse::UdpAndTcp:
                if (bind_port(SOCK_DGRAM, port, first) == port &&
                    bind_port(SOCK_STREAM, port, second) == port) {
                    return port;
                }
                break;
        }
    }
    ADD_FAILURE() << "no free loopback port found";
    return 0;
}

}  // namespace dartem::e2e
