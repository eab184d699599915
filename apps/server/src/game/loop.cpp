#include "game/loop.hpp"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "game/amplification.hpp"
#include "game/periodic.hpp"
#include "game/players.hpp"
#include "game/relay.hpp"
#include "sys/system_error.hpp"

namespace dartem::game {

namespace {

// One row per message kind: the handler, and for the kinds only the server sends, nothing to do
// but let the periodic tasks run.
struct Dispatcher {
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
        return handle_object_batch(game, std::move(m), from, now);
    }
    AfterHandling operator()(net::ValueList& m) const {
        return handle_value_list(game, std::move(m), from, now);
    }
    AfterHandling operator()(net::PairList& m) const {
        return handle_pair_list(game, std::move(m), from, now);
    }
    AfterHandling operator()(net::Welcome&) const { return server_kind(); }
    AfterHandling operator()(net::PlayerLeft&) const { return server_kind(); }
    AfterHandling operator()(net::Pong&) const { return server_kind(); }
    AfterHandling operator()(net::Action&) const { return server_kind(); }
    AfterHandling operator()(net::PlayerInfo&) const { return server_kind(); }

    AfterHandling server_kind() const {
        control::count_drop(game.metrics, control::DropReason("server_kind"));
        return AfterHandling::RunPeriodic;
    }
};

constexpr std::size_t KIND_AT = net::HEADER_SIZE - 1;

// Both lines of a source's report, the suppression count first: it tells of earlier datagrams.
void write_bounded(sys::LineSink& log, const LineVerdict& verdict, std::string_view suppressed,
                   std::string_view line) {
    if (verdict.suppressed > 0) log.err(suppressed);
    log.err(line);
}

}  // namespace

void SocketSink::send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) {
    count_sent(datagram, 1, socket_.send_to(peer, datagram) ? 0 : 1);
}

void SocketSink::send_to_many(std::span<const sys::SocketAddress* const> peers,
                              std::span<const std::uint8_t> datagram) {
    count_sent(datagram, peers.size(), socket_.send_to_many(peers, datagram));
}

void SocketSink::count_sent(std::span<const std::uint8_t> datagram, std::size_t copies,
                            std::size_t failed) {
    const std::size_t sent = copies - failed;
    // Our own encoding: the kind byte is always there.
    control::count_kind(metrics_.sent, datagram[KIND_AT], sent);
    control::count(metrics_, control::Counter("dartem_sent_bytes_total"), sent * datagram.size());
    if (failed > 0) control::count(metrics_, control::Counter("dartem_send_errors_total"), failed);
}

std::optional<net::Message> decode_and_count(Game& game, std::span<const std::uint8_t> datagram,
                                             const sys::SocketAddress& from, TimePoint now) {
    control::count(game.metrics, control::Counter("dartem_received_bytes_total"), datagram.size());
    net::DecodeResult result = net::decode_datagram(datagram);
    if (auto* message = std::get_if<net::Message>(&result)) {
        control::count_kind(game.metrics.received, datagram[KIND_AT]);
        return std::move(*message);
    }
    const auto& rejection = std::get<net::DecodeRejection>(result);
    control::count_drop(game.metrics, control::DropReason(rejection.reason));
    if (rejection.reason != net::RejectReason::OtherVersion) return std::nullopt;

    const LineVerdict verdict = game.mismatch_lines.admit(from.ip(), now);
    if (!verdict.print) {
        control::add(game.metrics.suppressed_lines[control::index_in(control::SUPPRESSED_LINES,
                                                                     "protocol_mismatch")]);
        return std::nullopt;
    }
    write_bounded(game.log, verdict,
                  fmt::format("[dartem-server] suppressed {} protocol mismatch lines from {}",
                              verdict.suppressed, sys::to_text(from.ip())),
                  fmt::format("[dartem-server] protocol mismatch from {}: got v{}, expected v{}",
                              sys::to_text(from), rejection.version, net::PROTOCOL_VERSION));
    return std::nullopt;
}

void report_receive_error(Game& game, int error_number, TimePoint now) {
    control::count(game.metrics, control::Counter("dartem_receive_errors_total"));
    const LineVerdict verdict = game.recv_error_lines.admit(now);
    if (!verdict.print) {
        control::add(game.metrics.suppressed_lines[control::index_in(control::SUPPRESSED_LINES,
                                                                     "recv_error")]);
        return;
    }
    write_bounded(
        game.log, verdict,
        fmt::format("[dartem-server] suppressed {} recv error lines", verdict.suppressed),
        fmt::format("[dartem-server] recv error: {}", sys::system_error_text(error_number)));
}

AfterHandling dispatch(Game& game, net::Message&& message, const sys::SocketAddress& from,
                       TimePoint now) {
    game.latest = now;
    return std::visit(Dispatcher{game, from, now}, message);
}

void run_game_loop(sys::UdpSocket& socket, Game& game) {
    std::vector<std::uint8_t> buffer(RECV_BUFFER_SIZE, 0);
    // Turning from here on, before the first receive returns.
    game.control.heartbeat().beat(Clock::now());
    for (;;) {
        auto received = socket.receive_from(buffer);
        const TimePoint turn = Clock::now();
        game.control.heartbeat().beat(turn);
        if (const auto* error = std::get_if<sys::SystemError>(&received)) {
            if (!sys::is_timeout(*error)) report_receive_error(game, error->error_number, turn);
            run_periodic_tasks(game, Clock::now());
        } else {
            const auto& datagram = std::get<sys::Datagram>(received);
            earn_send_credit(game, datagram.from, datagram.size, turn);
            if (auto message = decode_and_count(
                    game, std::span<const std::uint8_t>(buffer.data(), datagram.size),
                    datagram.from, turn)) {
                if (dispatch(game, std::move(*message), datagram.from, Clock::now()) ==
                    AfterHandling::RunPeriodic) {
                    run_periodic_tasks(game, Clock::now());
                }
            }
            // Decode, handling and the periodic run of this one datagram.
            control::observe_handling(game.metrics.handling, Clock::now() - turn);
        }
        game.metrics.players.store(static_cast<std::uint32_t>(game.players.size()),
                                   std::memory_order_relaxed);
    }
}

}  // namespace dartem::game
