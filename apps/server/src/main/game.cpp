/*
 * Sets up the game's state and sends its messages to one address, to all players, to all but the
 * sender or to a chosen target. Each sending function encodes its message once into the shared
 * send_buffer and gives the same bytes to the sink for each recipient.
 */
#include "main/game.hpp"

#include <utility>

#include "dartem/net/codec.hpp"

namespace dartem::server {

Game::Game(DatagramSink& sink_to, LineSink& log_to, web::SharedControl shared, bool mirror,
           TimePoint started)
    : sink(sink_to),
      log(log_to),
      control(std::move(shared)),
      mirror_mode(mirror),
      world_broadcast_timer(started),
      snapshot_timer(started),
      server_start(started) {
    send_buffer.reserve(SEND_BUFFER_CAPACITY);
}

std::span<const std::uint8_t> encode_once(Game& game, const net::Message& message) {
    // The returned span views send_buffer, so it is good only until the next encode; finish
    // sending one message before encoding another.
    net::encode_message(message, game.send_buffer);
    return game.send_buffer;
}

void send_message(Game& game, const sys::SocketAddress& peer, const net::Message& message) {
    game.sink.send_to(peer, encode_once(game, message));
}

void send_to_everybody(Game& game, const net::Message& message) {
    const auto bytes = encode_once(game, message);
    for (const auto& [address, player] : game.players) {
        game.sink.send_to(address, bytes);
    }
}

void send_to_others(Game& game, const sys::SocketAddress& sender_address, std::uint16_t sender_id,
                    const net::Message& message) {
    const auto bytes = encode_once(game, message);
    for (const auto& [address, player] : game.players) {
        // Either match excludes a player, so the sender is left out even if the table holds that
        // id under another address.
        if (address == sender_address || player.id == sender_id) continue;
        game.sink.send_to(address, bytes);
    }
}

void send_to_target(Game& game, std::uint16_t target_id, const net::Message& message) {
    const auto bytes = encode_once(game, message);
    for (const auto& [address, player] : game.players) {
        // Target 0 means everybody; an id that no player has sends nothing.
        if (target_id == 0 || player.id == target_id) game.sink.send_to(address, bytes);
    }
}

}  // namespace dartem::server
