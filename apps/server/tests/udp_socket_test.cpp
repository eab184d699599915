#include "sys/udp_socket.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "game_fixture.hpp"
#include "loopback_endpoint.hpp"

namespace dartem::sys {
namespace {

using game::testing::address;

// A plain UDP socket on 127.0.0.1 with a port of the system's choice.
struct Receiver : dartem::testing::LoopbackEndpoint {
    Receiver() : LoopbackEndpoint(address("127.0.0.1", 0)) { EXPECT_TRUE(bound); }

    // Every datagram that arrives within the wait, as text.
    std::vector<std::string> received(int wait_ms) {
        std::vector<std::string> datagrams;
        pollfd ready{fd.get(), POLLIN, 0};
        while (::poll(&ready, 1, datagrams.empty() ? wait_ms : 0) == 1) {
            char bytes[64];
            const ssize_t n = ::recv(fd.get(), bytes, sizeof bytes, MSG_DONTWAIT);
            if (n < 0) break;
            datagrams.emplace_back(bytes, static_cast<std::size_t>(n));
        }
        return datagrams;
    }
};

UdpSocket bound_sender() {
    auto bound = UdpSocket::bind_first({address("127.0.0.1", 0)});
    EXPECT_TRUE(std::holds_alternative<UdpSocket>(bound));
    return std::get<UdpSocket>(std::move(bound));
}

TEST(UdpSocketSendToMany, EveryPeerGetsOneCopyPastAFailedOneAndPastABatch) {
    constexpr std::size_t RECEIVERS = SEND_BATCH + 4;
    std::vector<Receiver> receivers(RECEIVERS);
    // An IPv6 peer cannot be reached from this IPv4 socket: its copies fail, and each stops a
    // sendmmsg call midway.
    const SocketAddress unreachable = address("::1", 9);
    std::vector<const SocketAddress*> peers;
    for (std::size_t i = 0; i < RECEIVERS; ++i) {
        if (i == 3 || i == SEND_BATCH - 1) peers.push_back(&unreachable);
        peers.push_back(&receivers[i].at);
    }
    const std::string text = "one message";
    UdpSocket sender = bound_sender();
    sender.send_to_many(peers,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    for (std::size_t i = 0; i < RECEIVERS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(receivers[i].received(2000), std::vector<std::string>{text});
    }
}

}  // namespace
}  // namespace dartem::sys
