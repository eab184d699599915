// A game with every place taken, as the relay's measurements want it: each player on its own
// loopback address, joined as the loop dispatches a Join.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dartem/net/message.hpp"
#include "game/clock.hpp"
#include "game/game.hpp"
#include "game/players.hpp"
#include "game/turn.hpp"
#include "sys/socket_address.hpp"

namespace dartem::testing {

// 127.0.0.2 for player 0 and on, so no two players share an address's limits.
inline sys::SocketAddress player_address(std::size_t i, std::uint16_t port = 5000) {
    return sys::SocketAddress::from_ip(sys::parse_ipv4("127.0.0." + std::to_string(i + 2)).value(),
                                       port);
}

// One join into `target` from each address at `now`, named `name` followed by the address's index.
inline void join_players(game::Game& target, std::span<const sys::SocketAddress> addresses,
                         std::string_view name, game::TimePoint now) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        game::dispatch(target, net::Join{std::string(name) + std::to_string(i)}, addresses[i], now);
    }
}

// MAX_PLAYERS joins from player_address(0) on: the game is full.
inline void fill_game(game::Game& target, std::string_view name, game::TimePoint now) {
    for (std::size_t i = 0; i < game::MAX_PLAYERS; ++i) {
        game::dispatch(target, net::Join{std::string(name) + std::to_string(i)}, player_address(i),
                       now);
    }
}

}  // namespace dartem::testing
