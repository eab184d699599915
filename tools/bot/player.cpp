#include "player.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "walk.hpp"

namespace dartem::bot {

namespace {

// Just past the server's one-second join cooldown per address.
constexpr Micros JOIN_RETRY = 1'100'000;
constexpr Micros PING_INTERVAL = 1'000'000;

Micros chat_interval(const PlayerPlan& plan) {
    return static_cast<Micros>(1e6 / plan.chat_rate_hz);
}

// While the window is full, look again this often for a stall.
constexpr Micros STALL_CHECK = 10'000;

void send_message(const net::Message& message, std::vector<std::uint8_t>& buffer,
                  DatagramSink& out) {
    net::encode_message(message, buffer);
    out.send(buffer);
}

// The size of a large batch a client sends: 32 records, 1,321 bytes on the wire.
net::ObjectBatch object_batch(std::uint16_t id) {
    return net::ObjectBatch{id, std::vector<net::ObjectRecord>(32)};
}

}  // namespace

Player::Player(PlayerPlan plan, Scoreboard& board) : plan_(std::move(plan)), board_(board) {
    if (plan_.rate_hz > 0) period_ = static_cast<Micros>(1e6 / plan_.rate_hz);
    if (plan_.batch_rate_hz > 0) batch_period_ = static_cast<Micros>(1e6 / plan_.batch_rate_hz);
}

void Player::tick(Micros now, DatagramSink& out) {
    if (!joined()) {
        if (now >= next_join_ && now < board_.join_deadline.load(std::memory_order_relaxed)) {
            send_message(net::Join{plan_.name}, buffer_, out);
            // A Pong tells a silent server from one that refuses the join.
            send_message(net::Ping{ping_token_++}, buffer_, out);
            next_join_ = now + JOIN_RETRY;
        }
        return;
    }
    if (now >= next_ping_) {
        send_message(net::Ping{ping_token_++}, buffer_, out);
        next_ping_ += PING_INTERVAL;
        if (next_ping_ <= now) next_ping_ = now + PING_INTERVAL;
    }
    const Micros send_until = board_.send_until.load(std::memory_order_relaxed);
    if (now < send_until) {
        if (period_ == 0) {
            send_as_fast_as_allowed(now, out);
        } else if (now >= next_state_) {
            send_state(now, out);
            next_state_ += period_;
            // After a hiccup, keep the rate rather than sending the missed states in a burst.
            if (next_state_ <= now) next_state_ = now + period_;
        }
        if (plan_.chat && now >= next_chat_) {
            const auto line = fmt::format("{} says hello #{}", plan_.name, ++chat_lines_);
            send_message(net::Chat{id_, plan_.name, line}, buffer_, out);
            next_chat_ += chat_interval(plan_);
        }
        if (batch_period_ > 0 && now >= next_batch_) {
            send_message(object_batch(id_), buffer_, out);
            next_batch_ += batch_period_;
            if (next_batch_ <= now) next_batch_ = now + batch_period_;
        }
    }
}

Micros Player::next_due(Micros now) const {
    if (!joined()) {
        return next_join_ < board_.join_deadline.load(std::memory_order_relaxed) ? next_join_
                                                                                 : NEVER;
    }
    Micros due = next_ping_;
    if (now < board_.send_until.load(std::memory_order_relaxed)) {
        // At rate 0 the window opens with each datagram received; this only catches a stall.
        due = std::min(due, period_ == 0 ? now + STALL_CHECK : next_state_);
        if (plan_.chat) due = std::min(due, next_chat_);
        if (batch_period_ > 0) due = std::min(due, next_batch_);
    }
    return due;
}

void Player::send_state(Micros now, DatagramSink& out) {
    net::PlayerState state = walk_state(plan_.index, static_cast<double>(now) / 1e6);
    state.player_id = id_;  // the server stamps it anyway; a plain relay does not
    state.opaque32 = static_cast<std::uint32_t>(now);
    // The receivers that count this state: those whose Welcome had arrived before it was sent,
    // and so were players when the server took it.
    std::uint16_t mask = 0;
    for (std::size_t r = 0; r < plan_.players; ++r) {
        if (r == plan_.index) continue;
        const Micros their_join = board_.joined_at[r].load(std::memory_order_acquire);
        if (their_join == 0 || their_join > now) continue;
        mask = static_cast<std::uint16_t>(mask | (1u << r));
        board_.expected[plan_.index][r].fetch_add(1, std::memory_order_relaxed);
    }
    state.opaque_a = static_cast<std::uint8_t>(mask & 0xff);
    state.opaque_b = static_cast<std::uint8_t>(mask >> 8);
    send_message(state, buffer_, out);
    ++sent_;
    board_.states_sent[plan_.index].store(sent_, std::memory_order_relaxed);
}

// The largest backlog of any receiver: states expected by it that have neither arrived nor been
// written off. Keying the window to the slowest receiver keeps its socket buffer from overflowing.
// With no receiver yet, the states sent since the last progress count instead.
std::uint64_t Player::in_flight(Micros now) {
    std::uint64_t delivered = 0;
    std::uint64_t backlog = 0;
    bool any_receiver = false;
    for (std::size_t r = 0; r < plan_.players; ++r) {
        if (r == plan_.index) continue;
        const std::uint64_t expected =
            board_.expected[plan_.index][r].load(std::memory_order_relaxed);
        const std::uint64_t received =
            board_.received[plan_.index][r].load(std::memory_order_relaxed);
        delivered += received;
        any_receiver = any_receiver || expected > 0;
        backlog = std::max(backlog, expected - std::min(expected, received + written_off_[r]));
    }
    if (delivered != delivered_) {
        delivered_ = delivered;
        sent_at_progress_ = sent_;
        last_progress_ = now;
    }
    if (!any_receiver) backlog = sent_ - sent_at_progress_;
    if (backlog >= plan_.window && now - last_progress_ >= WINDOW_STALL) {
        for (std::size_t r = 0; r < plan_.players; ++r) {
            const std::uint64_t expected =
                board_.expected[plan_.index][r].load(std::memory_order_relaxed);
            const std::uint64_t received =
                board_.received[plan_.index][r].load(std::memory_order_relaxed);
            written_off_[r] = expected - std::min(expected, received);
        }
        sent_at_progress_ = sent_;
        last_progress_ = now;
        backlog = 0;
    }
    return backlog;
}

void Player::send_as_fast_as_allowed(Micros now, DatagramSink& out) {
    for (std::uint64_t backlog = in_flight(now); backlog < plan_.window; ++backlog) {
        send_state(now, out);
    }
}

void Player::receive(const net::Message& message, Micros now) {
    if (const auto* welcome = std::get_if<net::Welcome>(&message)) {
        if (joined()) return;  // the answer to a repeated join
        id_ = welcome->player_id;
        joined_at_ = now;
        board_.player_id[plan_.index].store(id_, std::memory_order_relaxed);
        board_.joined_at[plan_.index].store(now, std::memory_order_release);
        next_ping_ = now + PING_INTERVAL;
        // Spread the players over the period so their states do not arrive in bursts.
        next_state_ =
            now + period_ * static_cast<Micros>(plan_.index) / static_cast<Micros>(plan_.players);
        next_chat_ = now + chat_interval(plan_);
        next_batch_ = now + batch_period_;
        last_progress_ = now;
        return;
    }
    if (std::holds_alternative<net::Pong>(message)) {
        // Also before the Welcome: the server answers pings from anyone.
        board_.pongs[plan_.index].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!joined()) return;
    if (const auto* state = std::get_if<net::PlayerState>(&message)) {
        on_state(*state, now);
    } else if (const auto* left = std::get_if<net::PlayerLeft>(&message)) {
        for (std::size_t s = 0; s < plan_.players; ++s) {
            if (board_.joined_at[s].load(std::memory_order_acquire) != 0 &&
                board_.player_id[s].load(std::memory_order_relaxed) == left->player_id) {
                board_.left_events[plan_.index].fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

void Player::on_state(const net::PlayerState& state, Micros now) {
    std::size_t sender = plan_.players;
    for (std::size_t s = 0; s < plan_.players; ++s) {
        if (s != plan_.index && board_.joined_at[s].load(std::memory_order_acquire) != 0 &&
            board_.player_id[s].load(std::memory_order_relaxed) == state.player_id) {
            sender = s;
            break;
        }
    }
    if (sender == plan_.players) {
        board_.foreign_states[plan_.index].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const unsigned mask = state.opaque_a | (static_cast<unsigned>(state.opaque_b) << 8);
    if ((mask & (1u << plan_.index)) == 0) {
        board_.late_states[plan_.index].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Unsigned wrap-around gives the right difference of the low 32 bits.
    const auto micros =
        static_cast<std::uint32_t>(static_cast<std::uint32_t>(now) - state.opaque32);
    latency_.add(micros);
    board_.received[sender][plan_.index].fetch_add(1, std::memory_order_relaxed);
    board_.recent_latency_sum[plan_.index].fetch_add(micros, std::memory_order_relaxed);
    board_.recent_latency_count[plan_.index].fetch_add(1, std::memory_order_relaxed);
    auto& recent_max = board_.recent_latency_max[plan_.index];
    if (micros > recent_max.load(std::memory_order_relaxed)) {
        recent_max.store(micros, std::memory_order_relaxed);
    }
}

}  // namespace dartem::bot
