// One turn of the loop for one received datagram, the same steps wherever a datagram is handled
// (the loop, the game-logic fuzzer, the relay benchmark, the allocation tests): the sender looked
// up once, the send credit it earns, the decode, the handler, the periodic tasks when they run.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <variant>

#include "dartem/net/codec.hpp"
#include "dartem/net/message.hpp"
#include "game/after_handling.hpp"
#include "game/clock.hpp"
#include "game/game.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

// Longer than this between two turns, which come at least every receive time-out, and the process
// was not running (a paused VM or container, a debugger, a stalled host).
inline constexpr auto STALL_THRESHOLD = std::chrono::seconds(1);

// `now` is the turn's one reading of the clock.
void handle_datagram(Game& game, std::span<const std::uint8_t> datagram,
                     const sys::SocketAddress& from, TimePoint now);

// A turn without a datagram (the receive timed out or failed): the periodic tasks.
void handle_quiet_turn(Game& game, TimePoint now);

// A decoded datagram, read like an optional message. The message stays where the decoder put it,
// so a turn hands it to its handler without moving it (a move out costs the relay 1 % of its
// instructions).
struct Decoded {
    net::DecodeResult result;

    bool has_value() const { return std::holds_alternative<net::Message>(result); }
    explicit operator bool() const { return has_value(); }
    net::Message& operator*() { return std::get<net::Message>(result); }
    friend bool operator==(const Decoded& decoded, const net::Message& message) {
        return decoded.has_value() && std::get<net::Message>(decoded.result) == message;
    }
};

// Counts the datagram and, when it is refused, the reason. A datagram with our magic but another
// version is reported on standard error within the mismatch bound (the first from an address at
// once, then one line per address per interval, under a cap for all addresses together); every
// other refused datagram is dropped silently.
Decoded decode_and_count(Game& game, std::span<const std::uint8_t> datagram,
                         const sys::SocketAddress& from, TimePoint now);

// A failed receive, reported on standard error within its bound and counted.
void report_receive_error(Game& game, int error_number, TimePoint now);

// Hands a message from `from` to its handler, as a turn does after decoding; whether the periodic
// tasks run afterwards.
AfterHandling dispatch(Game& game, net::Message&& message, const sys::SocketAddress& from,
                       TimePoint now);

}  // namespace dartem::game
