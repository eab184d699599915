#include "game/turn.hpp"

#include <utility>
#include <variant>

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
    const Sender& from;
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

// Both lines of a source's report, the suppression count first: it tells of earlier datagrams.
void write_bounded(sys::LineSink& log, const LineVerdict& verdict, std::string_view suppressed,
                   std::string_view line) {
    if (verdict.suppressed > 0) log.err(suppressed);
    log.err(line);
}

// Counts the datagram by kind, or a refusal by its reason, and reports another version.
void count_decoded(Game& game, const net::DecodeResult& result,
                   std::span<const std::uint8_t> datagram, const sys::SocketAddress& from,
                   TimePoint now) {
    control::count(game.metrics, control::Counter("dartem_received_bytes_total"), datagram.size());
    if (std::holds_alternative<net::Message>(result)) {
        control::count_kind(game.metrics.received, datagram[KIND_OFFSET]);
        return;
    }
    const auto& rejection = std::get<net::DecodeRejection>(result);
    control::count_drop(game.metrics, control::DropReason(rejection.reason));
    if (rejection.reason != net::RejectReason::OtherVersion) return;

    const LineVerdict verdict = game.mismatch_lines.admit(from.ip(), now);
    if (!verdict.print) {
        control::add(game.metrics.suppressed_lines[control::index_in(control::SUPPRESSED_LINES,
                                                                     "protocol_mismatch")]);
        return;
    }
    write_bounded(game.log, verdict,
                  fmt::format("[dartem-server] suppressed {} protocol mismatch lines from {}",
                              verdict.suppressed, sys::to_text(from.ip())),
                  fmt::format("[dartem-server] protocol mismatch from {}: got v{}, expected v{}",
                              sys::to_text(from), rejection.version, net::PROTOCOL_VERSION));
}

// After a stall every player's last datagram lies further back by the time the process was not
// running, through no fault of theirs, and theirs may still wait in the socket's queue: the stall
// does not count against them, so nobody times out for it on resume.
void note_turn(Game& game, TimePoint now) {
    const auto since_last = now - game.last_turn;
    game.last_turn = now;
    if (since_last <= STALL_THRESHOLD) return;
    for (auto& [address, player] : game.players)
        player.last_seen += since_last;
}

AfterHandling handle(Game& game, std::span<const std::uint8_t> datagram,
                     const sys::SocketAddress& from, TimePoint now) {
    Decoded decoded = decode_and_count(game, datagram, from, now);
    // Undecodable bytes from a player earn its credit too, but cost no lookup without a limit.
    if (!decoded && !game.amplification.factor) return AfterHandling::SkipPeriodic;
    const Sender sender{from, find_player(game.players, from)};
    earn_send_credit(game, sender.player, datagram.size(), now);
    if (!decoded) return AfterHandling::SkipPeriodic;
    return std::visit(Dispatcher{game, sender, now}, *decoded);
}

}  // namespace

Decoded decode_and_count(Game& game, std::span<const std::uint8_t> datagram,
                         const sys::SocketAddress& from, TimePoint now) {
    Decoded decoded{net::decode_datagram(datagram)};
    count_decoded(game, decoded.result, datagram, from, now);
    return decoded;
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
    const Sender sender{from, find_player(game.players, from)};
    return std::visit(Dispatcher{game, sender, now}, message);
}

void handle_datagram(Game& game, std::span<const std::uint8_t> datagram,
                     const sys::SocketAddress& from, TimePoint now) {
    // The handler may ask for the periodic tasks at once; whatever it says, they are never held
    // back longer than their interval, so a stream of junk or refused datagrams cannot stop
    // time-outs and the administrator's requests.
    note_turn(game, now);
    if (handle(game, datagram, from, now) == AfterHandling::RunPeriodic ||
        now - game.periodic_timer >= PERIODIC_INTERVAL) {
        run_periodic_tasks(game, now);
    }
}

void handle_quiet_turn(Game& game, TimePoint now) {
    note_turn(game, now);
    run_periodic_tasks(game, now);
}

}  // namespace dartem::game
