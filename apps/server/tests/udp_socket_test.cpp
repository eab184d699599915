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

// Several senders' datagrams queued at once come out of one batch receive in the order they were
// sent, each with its sender and cut to its slot; what the batch cannot hold waits for the next.
TEST(UdpSocketReceiveBatch, TakesWhatIsQueuedInOrderWithEachSender) {
    UdpSocket server = bound_sender();
    ASSERT_EQ(server.set_receive_timeout(std::chrono::milliseconds(200)), std::nullopt);
    // The server's port: learned from a datagram it sends.
    Receiver probe;
    ASSERT_TRUE(server.send_to(probe.at, std::vector<std::uint8_t>{1}));
    sockaddr_storage native{};
    socklen_t native_size = sizeof native;
    std::uint8_t scratch[8];
    ASSERT_EQ(::recvfrom(probe.fd.get(), scratch, sizeof scratch, 0,
                         reinterpret_cast<sockaddr*>(&native), &native_size),
              1);
    const SocketAddress to =
        SocketAddress::from_native(reinterpret_cast<const sockaddr*>(&native), native_size).value();

    std::vector<Receiver> senders(3);
    std::vector<std::string> sent;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < senders.size(); ++i) {
            const std::string text = "datagram " + std::to_string(round) + std::to_string(i) +
                                     std::string(round == 1 && i == 2 ? 40 : 0, 'x');
            ASSERT_EQ(::sendto(senders[i].fd.get(), text.data(), text.size(), 0, to.native(),
                               to.native_size()),
                      static_cast<ssize_t>(text.size()));
            sent.push_back(to_text(senders[i].at) + " " + text.substr(0, 16));
        }
    }
    ReceiveBatch batch(4, 16);
    std::vector<std::string> received;
    for (const std::size_t expected : {4u, 2u}) {
        const auto got = server.receive_batch(batch);
        ASSERT_TRUE(std::holds_alternative<std::size_t>(got));
        EXPECT_EQ(std::get<std::size_t>(got), expected);
        ASSERT_EQ(batch.size(), expected);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            const auto bytes = batch.bytes(i);
            received.push_back(to_text(batch.from(i).value()) + " " +
                               std::string(bytes.begin(), bytes.end()));
        }
    }
    EXPECT_EQ(received, sent);
    // Nothing queued: the receive waits out its timeout and the batch is empty.
    const auto nothing = server.receive_batch(batch);
    ASSERT_TRUE(std::holds_alternative<SystemError>(nothing));
    EXPECT_TRUE(is_timeout(std::get<SystemError>(nothing)));
    EXPECT_EQ(batch.size(), 0u);
}

// The buffer asked for is granted up to the kernel's cap, which Linux reports doubled.
TEST(UdpSocketReceiveBuffer, GrowsToWhatIsAskedForWithinTheCap) {
    UdpSocket socket = bound_sender();
    const auto before = socket.receive_buffer();
    ASSERT_TRUE(std::holds_alternative<std::size_t>(before));
    ASSERT_EQ(socket.set_receive_buffer(std::get<std::size_t>(before) * 2), std::nullopt);
    const auto after = socket.receive_buffer();
    ASSERT_TRUE(std::holds_alternative<std::size_t>(after));
    EXPECT_GT(std::get<std::size_t>(after), std::get<std::size_t>(before));
}

}  // namespace
}  // namespace dartem::sys
