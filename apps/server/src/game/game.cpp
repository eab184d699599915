#include "game/game.hpp"

#include <array>
#include <utility>

#include "dartem/net/codec.hpp"

namespace dartem::game {

namespace {

// The recipients of one message, gathered in table order and handed to the sink at once; they
// point into the player table, which does not change while a message is sent. The table holds
// at most MAX_PLAYERS, so the fixed array holds them all; should it ever hold more, a full array
// is handed over and gathering goes on.
class Recipients {
  public:
    Recipients(DatagramSink& sink, std::span<const std::uint8_t> datagram)
        : sink_(sink), datagram_(datagram) {}

    void add(const sys::SocketAddress& peer) {
        if (count_ == addresses_.size()) hand_over();
        addresses_[count_++] = &peer;
    }

    // Sends to those gathered so far; nothing at all when there are none.
    void hand_over() {
        if (count_ > 0) sink_.send_to_many(std::span(addresses_.data(), count_), datagram_);
        count_ = 0;
    }

  private:
    DatagramSink& sink_;
    std::span<const std::uint8_t> datagram_;
    std::array<const sys::SocketAddress*, MAX_PLAYERS> addresses_{};
    std::size_t count_ = 0;
};

Traffic traffic_of(const net::Message& message) {
    return std::holds_alternative<net::PlayerState>(message) ? Traffic::State : Traffic::Other;
}

}  // namespace

Game::Game(DatagramSink& sink_to, sys::LineSink& log_to, control::SharedControl shared,
           const GameSettings& settings, TimePoint started, sys::EnvReader environment,
           GameRecords kept)
    : sink(sink_to),
      log(log_to),
      control(std::move(shared)),
      metrics(control.metrics()),
      mirror_mode(settings.mirror_mode),
      env(std::move(environment)),
      bans(std::move(kept.bans)),
      records(kept.records),
      ban_inbox(kept.ban_inbox),
      private_server(settings.private_server),
      allowed(allowed_addresses(kept.allowed_players)),
      list_inbox(kept.list_inbox),
      amplification{settings.max_amplification},
      rate_limits(settings.rate_limits),
      last_turn(started),
      periodic_timer(started),
      world_broadcast_timer(started),
      snapshot_timer(started),
      sessions_seen_timer(started),
      server_start(started),
      wall_at_start(kept.wall_at_start),
      next_event_seq(kept.next_event_seq),
      restart_warnings(settings.restart_warnings),
      restarts_after(kept.wall_at_start) {
    send_buffer.reserve(SEND_BUFFER_CAPACITY);
    replace_announcements(announcements, kept.announcements);
}

AllowedAddresses allowed_addresses(const std::vector<records::AllowedPlayerRecord>& players) {
    AllowedAddresses addresses;
    for (const records::AllowedPlayerRecord& player : players) {
        if (const auto ip = records::parse_ip(player.ip)) addresses.insert(*ip);
    }
    return addresses;
}

std::span<const std::uint8_t> encode_once(Game& game, const net::Message& message) {
    net::encode_message(message, game.send_buffer);
    return game.send_buffer;
}

void send_message(Game& game, const sys::SocketAddress& peer, Player* recipient,
                  const net::Message& message) {
    const auto bytes = encode_once(game, message);
    // Answers to an address that is no player (a Pong) are never larger than the question.
    if (recipient != nullptr && !may_send(game, *recipient, bytes.size(), traffic_of(message)))
        return;
    game.sink.send_to(peer, bytes);
}

void send_to_everybody(Game& game, const net::Message& message) {
    const auto bytes = encode_once(game, message);
    const Traffic traffic = traffic_of(message);
    Recipients recipients(game.sink, bytes);
    for (auto& [address, player] : game.players) {
        if (may_send(game, player, bytes.size(), traffic)) recipients.add(address);
    }
    recipients.hand_over();
}

void send_to_others(Game& game, const sys::SocketAddress& sender_address, std::uint16_t sender_id,
                    const net::Message& message) {
    const auto bytes = encode_once(game, message);
    const Traffic traffic = traffic_of(message);
    Recipients recipients(game.sink, bytes);
    for (auto& [address, player] : game.players) {
        if (player.id == sender_id || address == sender_address) continue;
        if (may_send(game, player, bytes.size(), traffic)) recipients.add(address);
    }
    recipients.hand_over();
}

void send_to_target(Game& game, std::uint16_t target_id, const net::Message& message) {
    const auto bytes = encode_once(game, message);
    const Traffic traffic = traffic_of(message);
    Recipients recipients(game.sink, bytes);
    for (auto& [address, player] : game.players) {
        if (target_id != 0 && player.id != target_id) continue;
        if (may_send(game, player, bytes.size(), traffic)) recipients.add(address);
    }
    recipients.hand_over();
}

}  // namespace dartem::game
