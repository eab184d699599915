// The handlers for what players send during play. Each drops a message from a non-player and
// otherwise starts with `touch`; each says whether the periodic tasks run afterwards.
#pragma once

#include <cstdint>

#include "dartem/net/message.hpp"
#include "game/after_handling.hpp"
#include "game/players.hpp"

namespace dartem::game {

inline constexpr std::uint64_t REANNOUNCE_EVERY = 60;
inline constexpr std::uint64_t STATE_LOG_EVERY = 30;

struct Game;

AfterHandling handle_player_state(Game& game, const net::PlayerState& state, const Sender& from,
                                  TimePoint now);
AfterHandling handle_world_state(Game& game, const net::WorldState& world, const Sender& from,
                                 TimePoint now);
AfterHandling handle_chat(Game& game, const net::Chat& chat, const Sender& from, TimePoint now);
AfterHandling handle_impact(Game& game, const net::Impact& impact, const Sender& from,
                            TimePoint now);
// The list and batch handlers take the message by value: it is stamped and re-encoded in place.
AfterHandling handle_player_aux(Game& game, net::PlayerAux aux, const Sender& from, TimePoint now);
AfterHandling handle_object_batch(Game& game, net::ObjectBatch batch, const Sender& from,
                                  TimePoint now);
AfterHandling handle_value_list(Game& game, net::ValueList list, const Sender& from, TimePoint now);
AfterHandling handle_pair_list(Game& game, net::PairList list, const Sender& from, TimePoint now);

}  // namespace dartem::game
