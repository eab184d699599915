/*
 * Takes in what players send during play, checks it against the sender's table entry and passes it
 * on. Every handler goes through touch_sender first, and a null result ends it with SkipPeriodic.
 * States, lists, aux messages and batches then get the sender's number from the table in place of
 * the one in the message and go to the others. States and lists are also kept in the entry, from
 * which reannounce repeats the lists later. An impact goes only to its target, and a world report
 * is stored without being relayed here.
 */
#include "game/relay.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/text.hpp"
#include "control/limits.hpp"
#include "game/chat_commands.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/ghost.hpp"

namespace dartem::game {

namespace {

// The player's introduction and its kept lists, to everybody else.
void reannounce(Game& game, const sys::SocketAddress& from, const Player& player) {
    // The three outgoing messages belong to the game and are refilled on each call. Each must
    // already hold its own alternative, since std::get throws on any other.
    auto& info = std::get<net::PlayerInfo>(game.outgoing_info);
    info.player_id = player.id;
    info.name = player.name;
    send_to_others(game, from, player.id, game.outgoing_info);
    // Only lists with something in them are repeated; a list emptied by its player went out when
    // it arrived.
    if (!player.value_list.empty()) {
        auto& list = std::get<net::ValueList>(game.outgoing_values);
        list.player_id = player.id;
        list.values = player.value_list;
        send_to_others(game, from, player.id, game.outgoing_values);
    }
    if (!player.pair_list.empty()) {
        auto& list = std::get<net::PairList>(game.outgoing_pairs);
        list.player_id = player.id;
        list.pairs = player.pair_list;
        send_to_others(game, from, player.id, game.outgoing_pairs);
    }
}

// Formatted on the stack: the state line must not cost the relay an allocation.
void log_state(Game& game, const net::PlayerState& state) {
    fmt::memory_buffer line;
    fmt::format_to(std::back_inserter(line),
                   "[dartem-server] #{} pos=({:.2f}, {:.2f}, {:.2f}) vel=({:.2f}, {:.2f}, {:.2f}) "
                   "hdg={:.1f} seat={} veh={:#x}",
                   state.player_id, state.pos.x, state.pos.y, state.pos.z, state.vel.x, state.vel.y,
                   state.vel.z, state.heading, static_cast<int>(state.seat), state.veh_hash);
    game.log.out(std::string_view(line.data(), line.size()));
}

void send_ghost_state(Game& game, const Sender& from, const net::PlayerState& player,
                      TimePoint now) {
    const auto since_start = now - game.server_start;
    // The lock covers the computation alone; the result is a copy, sent after unlocking.
    const net::PlayerState ghost = game.control.with_lock([&](control::ControlState& control) {
        net::PlayerState computed = compute_ghost_state(player, control.ghost, since_start);
        control.ghost_pos = computed.pos;  // for the panel's map
        return computed;
    });
    send_message(game, from.address, from.player, ghost);
}

// In mirror mode the ghost carries the player's own values: the same message, numbered 99.
template <class Kind>
void echo_as_ghost(Game& game, const Sender& from, net::Message& message) {
    // Rewrites the caller's message, so it has to run after the others were sent it; they would
    // otherwise get the ghost's number.
    if (!game.mirror_mode) return;
    std::get<Kind>(message).player_id = GHOST_ID;
    send_message(game, from.address, from.player, message);
}

// The sender, touched, when it is a player within its limit for the kind; nothing otherwise. A
// message over the limit still shows that the player is there.
Player* touch_sender(Game& game, const Sender& from, net::MessageType kind, TimePoint now) {
    Player* sender = from.player;
    if (sender == nullptr) {
        control::count_drop(game.metrics, control::DropReason("not_a_player"));
        return nullptr;
    }
    touch(*sender, now);
    const std::size_t index = kind_index(kind);
    // A kind with no limit takes nothing from its bucket. Where there is one, each call spends
    // from the bucket of this player and kind, so a handler must call this once per message.
    if (const auto& limit = game.rate_limits[index];
        limit && !sender->buckets[index].take(*limit, now)) {
        control::count_drop(game.metrics, kind == net::MessageType::Chat
                                              ? control::DropReason("chat_rate")
                                              : control::DropReason("over_rate"));
        return nullptr;
    }
    return sender;
}

// A list replaces the sender's kept copy whole, goes to the others, and in mirror mode comes back
// as the ghost's.
template <class Kind, class Items>
AfterHandling keep_and_relay_list(Game& game, net::MessageType kind, Kind list, Items Kind::*items,
                                  Items Player::*kept, const Sender& from, TimePoint now) {
    Player* sender = touch_sender(game, from, kind, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    (*sender).*kept = list.*items;
    list.player_id = sender->id;
    // Moved only after the items were copied into the player's entry, which would otherwise be
    // left with a moved-from list.
    net::Message message(std::move(list));
    send_to_others(game, from.address, sender->id, message);
    echo_as_ghost<Kind>(game, from, message);
    return AfterHandling::RunPeriodic;
}

}  // namespace

AfterHandling handle_player_state(Game& game, const net::PlayerState& state, const Sender& from,
                                  TimePoint now) {
    Player* sender = touch_sender(game, from, net::MessageType::PlayerState, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    // Counts accepted states only, those over the limit having returned above; the two intervals
    // below run on this count.
    ++sender->rx_packets;
    sender->state = state;
    sender->state->player_id = sender->id;  // a client cannot speak for another player
    // Refers into the player's table entry, so the entry must stay in place until the last send
    // below.
    const net::PlayerState& stored = *sender->state;

    // With 60 as the interval, states 1, 60, 120 and so on bring a repeat. Datagrams can be lost,
    // so an introduction missed once comes again. It is sent ahead of the state it accompanies.
    if (sender->rx_packets == 1 || sender->rx_packets % REANNOUNCE_EVERY == 0) {
        reannounce(game, from.address, *sender);
    }
    if (sender->rx_packets == 1 || sender->rx_packets % STATE_LOG_EVERY == 0) {
        log_state(game, stored);
    }
    send_to_others(game, from.address, sender->id, stored);
    if (game.mirror_mode) send_ghost_state(game, from, stored, now);
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_world_state(Game& game, const net::WorldState& world, const Sender& from,
                                 TimePoint now) {
    if (touch_sender(game, from, net::MessageType::WorldState, now) == nullptr)
        return AfterHandling::SkipPeriodic;
    // Hour and minute must both be in range or the former world stays whole, weather included. The
    // report still counts as handled.
    if (control::HOUR_RANGE.contains(world.hour) && control::MINUTE_RANGE.contains(world.minute)) {
        game.world = World{world.hour, world.minute, world.weather_hash};
    }
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_chat(Game& game, const net::Chat& chat, const Sender& from, TimePoint now) {
    Player* sender = touch_sender(game, from, net::MessageType::Chat, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    // Console line and event come before the command check, so commands are recorded as well as
    // talk.
    game.log.out(fmt::format("[chat] {}: {}", base::escape_client_text(sender->name),
                             base::escape_client_text(chat.text)));
    note_event(game, now, "chat", sender->id, sender->name, sys::to_text(from.address.ip()),
               chat.text);
    if (run_chat_command(game, *sender, from.address, chat.text) == ChatText::Command) {
        return AfterHandling::SkipPeriodic;
    }
    send_to_everybody(game, net::Chat{sender->id, sender->name, chat.text});
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_impact(Game& game, const net::Impact& impact, const Sender& from,
                            TimePoint now) {
    const Player* sender = touch_sender(game, from, net::MessageType::Impact, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    // Refuses a hit on oneself, on 0, the number the server's own chat lines carry, on the ghost
    // and on a number nobody has. touch_sender has already run, so the refused message still keeps
    // the sender present and spends from any impact limit.
    if (impact.target_id == sender->id || impact.target_id == 0 || impact.target_id == GHOST_ID ||
        find_by_id(game.players, impact.target_id) == nullptr ||
        !control::BONE_RANGE.contains(impact.bone)) {
        control::count_drop(game.metrics, control::DropReason("bad_impact"));
        return AfterHandling::SkipPeriodic;
    }
    // Damage out of range is pulled to the nearest bound, not refused. The narrowing cast relies
    // on both bounds fitting 32 bits.
    const net::Message hit = net::Impact{
        impact.target_id,
        static_cast<std::int32_t>(std::clamp<std::int64_t>(
            impact.damage, control::IMPACT_DAMAGE_RANGE.low, control::IMPACT_DAMAGE_RANGE.high)),
        impact.weapon_hash, impact.bone};
    const auto bytes = encode_once(game, hit);
    // The table is keyed by address, so the target is found by walking it. may_send is asked for
    // the target alone.
    for (auto& [address, player] : game.players) {
        if (player.id != impact.target_id || address == from.address) continue;
        if (may_send(game, player, bytes.size(), Traffic::Other)) game.sink.send_to(address, bytes);
    }
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_player_aux(Game& game, net::PlayerAux aux, const Sender& from, TimePoint now) {
    const Player* sender = touch_sender(game, from, net::MessageType::PlayerAux, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    aux.player_id = sender->id;
    net::Message message = aux;
    send_to_others(game, from.address, sender->id, message);
    echo_as_ghost<net::PlayerAux>(game, from, message);
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_object_batch(Game& game, net::ObjectBatch batch, const Sender& from,
                                  TimePoint now) {
    const Player* sender = touch_sender(game, from, net::MessageType::ObjectBatch, now);
    if (sender == nullptr) return AfterHandling::SkipPeriodic;
    batch.player_id = sender->id;
    // Moved into the message, as nothing needs the batch afterwards: batches are neither kept nor
    // echoed.
    send_to_others(game, from.address, sender->id, net::Message(std::move(batch)));
    return AfterHandling::RunPeriodic;
}

AfterHandling handle_value_list(Game& game, net::ValueList list, const Sender& from,
                                TimePoint now) {
    // The member pointers name the message's items and the place they are kept, here `value_list`.
    return keep_and_relay_list(game, net::MessageType::ValueList, std::move(list),
                               &net::ValueList::values, &Player::value_list, from, now);
}

AfterHandling handle_pair_list(Game& game, net::PairList list, const Sender& from, TimePoint now) {
    return keep_and_relay_list(game, net::MessageType::PairList, std::move(list),
                               &net::PairList::pairs, &Player::pair_list, from, now);
}

}  // namespace dartem::game
