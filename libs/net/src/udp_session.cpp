/*
 * Runs a Session over a connected, non-blocking UDP socket. open() resolves the host and connects,
 * then poll_datagram() loops over advancing the session, sleeping until its next deadline and
 * receiving. poll() adds decoding and reports each message to the session. There is no background
 * thread, so joins, pings and timeouts happen only while the owner keeps polling.
 */
#include "dartem/net/udp_session.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "dartem/net/codec.hpp"

namespace dartem::net {

namespace {

struct AddressListFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Call directly after the failing call: errno is copied first because building the text may change
// it.
SystemError errno_error(const char* call) {
    const int code = errno;
    return {std::string(call) + ": " + std::strerror(code), code};
}

// Borrows the descriptor and never closes it; the UdpSession remains the owner.
class SocketOut final : public DatagramOut {
  public:
    explicit SocketOut(int fd) : fd_(fd) {}
    // A lost datagram is the protocol's normal case; the session's timers cover it.
    void send(std::span<const std::uint8_t> datagram) override {
        static_cast<void>(::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL));
    }

  private:
    int fd_;
};

// Rounds up, so 0.4 ms becomes 1; rounding down to 0 would make the poll loop spin until the
// deadline. The cap of 1000 keeps the cast in range, and a longer wait simply takes several turns.
int milliseconds_until(SessionTime now, SessionTime until) {
    if (until <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, 1000));
}

}  // namespace

// Tries the addresses in the resolver's order and returns the last failure if none works.
// Connecting a UDP socket only fixes its peer, so success does not mean that a server is
// listening.
std::variant<UdpSession, SystemError> UdpSession::open(const std::string& host, std::uint16_t port,
                                                       SessionSettings settings) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found)) {
        // The resolver's status is not an errno value, so the code stays 0.
        return SystemError{"getaddrinfo: " + std::string(gai_strerror(status)), 0};
    }
    const std::unique_ptr<addrinfo, AddressListFree> addresses(found);
    SystemError last{"getaddrinfo: no address", 0};
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            last = errno_error("socket");
            continue;
        }
        // Owns the descriptor before connect() is tried, so a failed attempt closes it at the end
        // of this turn.
        UdpSession session(fd, Session(std::move(settings), SessionClock::now()));
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) return session;
        last = errno_error("connect");
        // The settings were moved into the failed session and are needed again for the next
        // address.
        settings = session.session_.settings();
    }
    return last;
}

UdpSession::UdpSession(int fd, Session session) : fd_(fd), session_(std::move(session)) {}

// Leaving -1 behind stops the moved-from object's destructor from closing the socket.
UdpSession::UdpSession(UdpSession&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      session_(std::move(other.session_)),
      received_(other.received_),
      sent_(std::move(other.sent_)) {}

UdpSession& UdpSession::operator=(UdpSession&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        session_ = std::move(other.session_);
        sent_ = std::move(other.sent_);
    }
    return *this;
}

UdpSession::~UdpSession() {
    if (fd_ >= 0) ::close(fd_);
}

// The span points into received_, so it holds only until the next receive. A zero wait still
// advances the session and checks the socket once.
std::optional<std::span<const std::uint8_t>> UdpSession::poll_datagram(
    std::chrono::milliseconds wait) {
    SocketOut out(fd_);
    const SessionTime deadline = SessionClock::now() + wait;
    for (;;) {
        const SessionTime now = SessionClock::now();
        session_.advance(now, out);
        pollfd ready{fd_, POLLIN, 0};
        // With 300 ms to wait and a ping due in 100 ms, this sleeps 100 ms, and the next turn
        // sends the ping.
        const int timeout = milliseconds_until(now, std::min(deadline, session_.next_due()));
        if (::poll(&ready, 1, timeout) > 0) {
            // An ICMP error from an earlier send is reported here once and then cleared.
            const ssize_t size = ::recv(fd_, received_.data(), received_.size(), 0);
            // An empty datagram has size 0 and is returned; only a failed receive goes on to the
            // deadline check.
            if (size >= 0) {
                return std::span<const std::uint8_t>(received_.data(),
                                                     static_cast<std::size_t>(size));
            }
        }
        if (SessionClock::now() >= deadline) {
            session_.advance(SessionClock::now(), out);
            return std::nullopt;
        }
    }
}

std::optional<Message> UdpSession::poll(std::chrono::milliseconds wait) {
    std::optional<Message> message;
    poll_with(wait, [&](std::span<const std::uint8_t> datagram) {
        message = decode_message(datagram);
        // Only a datagram that decodes counts as hearing from the server.
        if (message) session_.received(*message, SessionClock::now());
        return message.has_value();
    });
    return message;
}

bool UdpSession::send(const Message& message) {
    encode_message(message, sent_);
    return send_datagram(sent_);
}

// True means the system accepted the whole datagram, not that it arrived.
bool UdpSession::send_datagram(std::span<const std::uint8_t> datagram) {
    const ssize_t sent = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    return sent >= 0 && static_cast<std::size_t>(sent) == datagram.size();
}

}  // namespace dartem::net
