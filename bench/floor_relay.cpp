// dartem-floor-relay: the least a relay can do, as a yardstick for the server. It answers a Join
// with a Welcome and forwards each PlayerState's bytes, as received, to every other player with
// one sendto each: no decoding, no checks, no time-outs, no periodic work.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "sys/console.hpp"

namespace {

// A single blocking loop in main serves all players from one UDP socket and one buffer. A datagram
// must pass has_header, then its source address is looked up among the peers; a Join may add a
// peer, and a PlayerState goes out only for a sender already known. Peers fill the array from the
// front and are not removed, so an index stays valid for the whole run.
constexpr std::size_t MAX_PLAYERS = 16;
// The least length of a PlayerState: 6 header bytes and 74 bytes of fields.
constexpr std::size_t STATE_SIZE = 80;

struct Peer {
    sockaddr_in address{};
    std::uint16_t id = 0;
};

bool same_address(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The length is signed, so the -1 of a failed receive is refused before any byte is read.
bool has_header(const std::uint8_t* bytes, ssize_t length) {
    return length >= 6 && std::memcmp(bytes, dartem::net::MAGIC.data(), 4) == 0 &&
           bytes[4] == dartem::net::PROTOCOL_VERSION;
}

std::uint16_t port_from_environment() {
    const char* text = std::getenv("DARTEM_MP_PORT");
    if (text == nullptr) return 7777;
    const long value = std::strtol(text, nullptr, 10);
    // 70000 falls back to 7777, while 0 is accepted and lets the system pick a free port.
    return value >= 0 && value <= 65535 ? static_cast<std::uint16_t>(value) : 7777;
}

}  // namespace

int main() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port_from_environment());
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t local_size = sizeof local;
    // getsockname runs after bind to learn the port really given, which matters when 0 was asked
    // for.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) {
        dartem::sys::write_stderr_line(fmt::format("Error: {}", std::strerror(errno)));
        return 1;
    }
    dartem::sys::write_stdout_line(
        fmt::format("[dartem-floor-relay] listening on 127.0.0.1:{}", ntohs(local.sin_port)));

    std::array<Peer, MAX_PLAYERS> peers{};
    std::size_t count = 0;
    std::array<std::uint8_t, 2048> buffer{};
    std::vector<std::uint8_t> welcome;
    while (true) {
        sockaddr_in from{};
        // recvfrom overwrites this size, so it is set anew for each datagram.
        socklen_t from_size = sizeof from;
        const ssize_t length = ::recvfrom(fd, buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &from_size);
        if (!has_header(buffer.data(), length)) continue;
        const auto type = static_cast<dartem::net::MessageType>(buffer[5]);
        // An index equal to count means an unknown sender.
        std::size_t sender = count;
        for (std::size_t i = 0; i < count; ++i) {
            if (same_address(peers[i].address, from)) sender = i;
        }
        if (type == dartem::net::MessageType::Join) {
            if (sender == count) {
                if (count == MAX_PLAYERS) continue;
                peers[count] = {from, static_cast<std::uint16_t>(count + 1)};
                // sender keeps the old count, now the new peer's index: with 2 peers, the third
                // gets index 2 and id 3. A repeated Join skips this and is welcomed with its first
                // id.
                ++count;
            }
            dartem::net::encode_message(dartem::net::Welcome{peers[sender].id, 12, 0, 0}, welcome);
            ::sendto(fd, welcome.data(), welcome.size(), 0, reinterpret_cast<sockaddr*>(&from),
                     from_size);
        } else if (type == dartem::net::MessageType::PlayerState && sender < count &&
                   static_cast<std::size_t>(length) >= STATE_SIZE) {
            for (std::size_t i = 0; i < count; ++i) {
                if (i == sender) continue;
                ::sendto(fd, buffer.data(), static_cast<std::size_t>(length), 0,
                         reinterpret_cast<const sockaddr*>(&peers[i].address),
                         sizeof peers[i].address);
            }
        }
    }
}
