// The C interface's client: a UdpSession behind an opaque pointer, decoding with the C codec so
// that polling allocates nothing.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <variant>

#include "dartem/net/c_api.h"
#include "dartem/net/udp_session.hpp"
#include "dartem/net/utf8.hpp"

// C callers see only a pointer to this struct, so its contents can change without touching them.
struct dartem_net_client {
    dartem::net::UdpSession session;
};

using namespace dartem::net;

namespace {

// dartem_net_client_status and dartem_net_status_text cast between the two enumerations without a
// table, so each value has to match.
static_assert(DARTEM_NET_JOINING == static_cast<int>(SessionStatus::Joining));
static_assert(DARTEM_NET_JOINED == static_cast<int>(SessionStatus::Joined));
static_assert(DARTEM_NET_SLOW == static_cast<int>(SessionStatus::Slow));
static_assert(DARTEM_NET_REFUSED == static_cast<int>(SessionStatus::Refused));
static_assert(DARTEM_NET_NO_SERVER == static_cast<int>(SessionStatus::NoServer));
static_assert(DARTEM_NET_DROPPED == static_cast<int>(SessionStatus::Dropped));
static_assert(DARTEM_NET_LOST == static_cast<int>(SessionStatus::Lost));

// What the session needs to know of a message decoded by the C codec.
void note_received(Session& session, const dartem_net_message& message, SessionTime now) {
    // A Welcome is passed on with its contents because the session keeps the player number from
    // it. For the other kinds the type is enough.
    if (message.kind == DARTEM_NET_WELCOME) {
        const dartem_net_welcome& w = message.as.welcome;
        session.received_welcome(Welcome{w.player_id, w.hour, w.minute, w.weather_hash}, now);
    } else {
        session.received_other(static_cast<MessageType>(message.kind), now);
    }
}

}  // namespace

extern "C" {

// On success the caller owns `*client` and gives it back with dartem_net_client_close. On a
// failure past the argument check `*client` is null and errno tells why, with 0 meaning that the
// host could not be resolved.
int dartem_net_client_open(const char* host, uint16_t port, const char* name,
                           dartem_net_client** client) {
    if (host == nullptr || name == nullptr || client == nullptr) return DARTEM_NET_BAD_ARGUMENT;
    *client = nullptr;
    // No exception may cross into C: the only ones possible here are failed allocations.
    try {
        auto opened = UdpSession::open(host, port, SessionSettings{.name = name});
        if (auto* error = std::get_if<SystemError>(&opened)) {
            errno = error->code;
            return DARTEM_NET_SYSTEM_ERROR;
        }
        // The session is moved out of the variant because it cannot be copied. The unique_ptr
        // holds the new client until it is handed to the caller.
        auto made = std::make_unique<dartem_net_client>(
            dartem_net_client{std::move(std::get<UdpSession>(opened))});
        *client = made.release();
        return DARTEM_NET_OK;
    } catch (const std::bad_alloc&) {
        errno = ENOMEM;
        return DARTEM_NET_SYSTEM_ERROR;
    }
}

// The unique_ptr deletes the client, and the session with it, at the end of the scope. A null
// pointer is accepted and does nothing.
void dartem_net_client_close(dartem_net_client* client) {
    std::unique_ptr<dartem_net_client> owned(client);
}

// Sends due Joins and Pings as well as receiving, so a client has to keep calling it even when it
// expects no messages. Read `message` only after OK: a datagram that failed to decode may have
// zeroed it.
int dartem_net_client_poll(dartem_net_client* client, int32_t wait_ms,
                           dartem_net_message* message) {
    if (client == nullptr || message == nullptr) return DARTEM_NET_BAD_ARGUMENT;
    // A negative wait counts as 0: -5 looks once at what has already arrived and does not block.
    const auto wait = std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0);
    const bool got = client->session.poll_with(wait, [&](std::span<const std::uint8_t> datagram) {
        if (dartem_net_decode(datagram.data(), datagram.size(), message, nullptr) !=
            DARTEM_NET_OK) {
            // False makes poll_with go on with what is left of the wait. The datagram is not
            // reported to the session, so it does not count as hearing from the server.
            return false;
        }
        // poll_with leaves this report to its callback. Without it the session would take a
        // talking server for a silent one.
        note_received(client->session.session(), *message, SessionClock::now());
        return true;
    });
    return got ? DARTEM_NET_OK : DARTEM_NET_NO_MESSAGE;
}

// Encodes on the stack and passes an encoding error straight back. SYSTEM_ERROR means the message
// was well formed but the socket refused it.
int dartem_net_client_send(dartem_net_client* client, const dartem_net_message* message) {
    if (client == nullptr || message == nullptr) return DARTEM_NET_BAD_ARGUMENT;
    std::uint8_t datagram[DARTEM_NET_MAX_DATAGRAM_BYTES];
    size_t size = 0;
    const int encoded = dartem_net_encode(message, datagram, sizeof datagram, &size);
    if (encoded != DARTEM_NET_OK) return encoded;
    return client->session.send_datagram({datagram, size}) ? DARTEM_NET_OK
                                                           : DARTEM_NET_SYSTEM_ERROR;
}

// A text over the limit is shortened, not refused, and the result is still OK. The cut falls
// between characters: if the last allowed byte would be the first half of a two-byte character,
// the text ends one byte earlier.
int dartem_net_client_send_chat(dartem_net_client* client, const char* text, size_t length) {
    if (client == nullptr || (text == nullptr && length > 0)) return DARTEM_NET_BAD_ARGUMENT;
    dartem_net_message message{};
    message.kind = DARTEM_NET_CHAT;
    dartem_net_chat& chat = message.as.chat;
    chat.text_length = static_cast<uint8_t>(utf8_cut({text, length}, DARTEM_NET_MAX_TEXT_BYTES));
    // `text` may be null when `length` is 0, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (chat.text_length > 0) std::memcpy(chat.text, text, chat.text_length);
    return dartem_net_client_send(client, &message);
}

// Only resets the session. The new Join goes out during a later poll.
int dartem_net_client_rejoin(dartem_net_client* client) {
    if (client == nullptr) return DARTEM_NET_BAD_ARGUMENT;
    client->session.session().rejoin(SessionClock::now());
    return DARTEM_NET_OK;
}

// A null client has no error code to return here, so it reads as having no server.
int dartem_net_client_status(const dartem_net_client* client) {
    if (client == nullptr) return DARTEM_NET_NO_SERVER;
    return static_cast<int>(client->session.status());
}

// 0 stands both for a null client and for a session not yet welcomed.
uint16_t dartem_net_client_player_id(const dartem_net_client* client) {
    return client == nullptr ? 0 : client->session.player_id();
}

// The range check comes before the cast and relies on the statuses running without gaps from
// Joining to Lost.
const char* dartem_net_status_text(int status) {
    if (status < static_cast<int>(SessionStatus::Joining) ||
        status > static_cast<int>(SessionStatus::Lost)) {
        return "unknown";
    }
    // Each name is a literal, so its data ends with a 0.
    return to_text(static_cast<SessionStatus>(status)).data();
}

}  // extern "C"
