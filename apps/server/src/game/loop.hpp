// The game loop: receive what is queued, up to a batch, and handle each datagram as a turn of its
// own (game/turn.hpp), in the order they came; or run the periodic tasks when none came. A stop
// ends it.
#pragma once

#include <chrono>
#include <cstddef>

#include "game/game.hpp"
#include "game/stop.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::game {

inline constexpr auto RECV_TIMEOUT = std::chrono::milliseconds(200);
inline constexpr std::size_t RECV_BUFFER_SIZE = 2048;
// Datagrams taken from the socket in one call.
inline constexpr std::size_t RECV_BATCH = 32;

// Turns until a stop is asked (a SIGTERM or SIGINT noted, or begin_stop), then carries out the
// game's part of it (finish_stop) and returns the request. The only place that reads the clock
// and receives.
StopRequest run_game_loop(sys::UdpSocket& socket, Game& game);

}  // namespace dartem::game
