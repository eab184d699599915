/*
 * Runs the server's main cycle: receive one datagram, decode it, hand the message to the handler
 * for its kind, then run the periodic tasks. The handler's return value decides whether the
 * periodic run follows or the loop goes straight back to receiving. Receive errors and time-outs
 * also lead to the periodic run, so timed work goes on while no client sends. The socket sink at
 * the top is the way out, passing the game's datagrams on to the same kind of socket.
 */
#include "main/loop.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "main/periodic.hpp"
#include "main/players.hpp"
#include "main/relay.hpp"
#include "sys/system_error.hpp"

namespace dartem::server {

namespace {

// One row per message kind: the handler, and for the kinds only the server sends, nothing to do
// but let the periodic tasks run.
struct Dispatcher {
    // The two references are borrowed, which is enough because the object lives only for the one
    // std::visit call in dispatch.
    Game& game;
    const sys::SocketAddress& from;
    TimePoint now;

    AfterHandling operator()(net::Join& m) const { return handle_join(game, m, from, now); }
    AfterHandling operator()(net::PlayerState& m) const {
        return handle_player_state(game, m, from, now);
    }
    AfterHandling operator()(net::WorldState& m) const {
        return handle_world_state(game, m, from, now);
    }
    AfterHandling operator()(net::Chat& m) const { return handle_chat(game, m, from, now); }
    AfterHandling operator()(net::Ping& m) const { return handle_ping(game, m, from, now); }
    AfterHandling operator()(net::Impact& m) const { return handle_impact(game, m, from, now); }
    AfterHandling operator()(net::PlayerAux& m) const {
        return handle_player_aux(game, m, from, now);
    }
    AfterHandling operator()(net::ObjectBatch& m) const {
        // The three list-carrying kinds are moved into their handlers, so the message is spent
        // after this call and dispatch must not read it again.
        return handle_object_batch(game, std::move(m), from, now);
    }
    AfterHandling operator()(net::ValueList& m) const {
        return handle_value_list(game, std::move(m), from, now);
    }
    AfterHandling operator()(net::PairList& m) const {
        return handle_pair_list(game, std::move(m), from, now);
    }
    // std::visit needs an overload for each kind in net::Message, so a kind added there does not
    // compile until it has a row here, even one that does nothing.
    AfterHandling operator()(net::Welcome&) const { return AfterHandling::RunPeriodic; }
    AfterHandling operator()(net::PlayerLeft&) const { return AfterHandling::RunPeriodic; }
    AfterHandling operator()(net::Pong&) const { return AfterHandling::RunPeriodic; }
    AfterHandling operator()(net::Action&) const { return AfterHandling::RunPeriodic; }
    AfterHandling operator()(net::PlayerInfo&) const { return AfterHandling::RunPeriodic; }
};

}  // namespace

void SocketSink::send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) {
    socket_.send_to(peer, datagram);
}

void SocketSink::send_to_many(std::span<const sys::SocketAddress* const> peers,
                              std::span<const std::uint8_t> datagram) {
    socket_.send_to_many(peers, datagram);
}

std::optional<net::Message> decode_datagram(sys::LineSink& log,
                                            std::span<const std::uint8_t> datagram,
                                            const sys::SocketAddress& from) {
    net::DecodeResult result = net::decode_datagram(datagram);
    if (auto* message = std::get_if<net::Message>(&result)) return std::move(*message);
    const auto& rejection = std::get<net::DecodeRejection>(result);
    // Only a version mismatch is worth a console line, since it tells the operator that a client
    // needs another build; datagrams rejected for other reasons are dropped silently.
    if (rejection.reason == net::RejectReason::OtherVersion) {
        log.err(fmt::format("[dartem-server] protocol mismatch from {}: got v{}, expected v{}",
                            sys::to_text(from), rejection.version, net::PROTOCOL_VERSION));
    }
    return std::nullopt;
}

AfterHandling dispatch(Game& game, net::Message&& message, const sys::SocketAddress& from,
                       TimePoint now) {
    // A named rvalue reference is an lvalue, so the visitor sees the message as one; this is why
    // its overloads take plain references and move explicitly.
    return std::visit(Dispatcher{game, from, now}, message);
}

void run_game_loop(sys::UdpSocket& socket, Game& game) {
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE, 0);
    for (;;) {
        auto received = socket.receive_from(buffer);
        // Beats before the result is looked at, so a time-out counts as a turn of the loop and an
        // idle server still looks alive to the health check.
        game.control.heartbeat().beat(Clock::now());
        if (const auto* error = std::get_if<sys::SocketError>(&received)) {
            // A time-out is the normal end of a quiet wait and is not logged; both kinds of error
            // fall through to the periodic tasks.
            if (!sys::is_timeout(*error)) {
                game.log.err(fmt::format("[dartem-server] recv error: {}",
                                         sys::system_error_text(error->error_number)));
            }
        } else {
            const auto& datagram = std::get<sys::Datagram>(received);
            // The buffer is reused between receives, so only the first datagram.size bytes belong
            // to this datagram; the rest may be left from a longer one.
            auto message = decode_datagram(
                game.log, std::span<const std::uint8_t>(buffer.data(), datagram.size),
                datagram.from);
            if (!message) continue;
            if (dispatch(game, std::move(*message), datagram.from, Clock::now()) ==
                AfterHandling::SkipPeriodic) {
                continue;
            }
        }
        // The clock is read again because handling may have taken time since the earlier reading.
        run_periodic_tasks(game, Clock::now());
    }
}

}  // namespace dartem::server
