// Limits on how many messages of a kind one player may send: a token bucket per player and kind
// on the driven clock. Chat has one by default, above anything a person types, so one player
// cannot flood the console and the others; the other relayed kinds only with DARTEM_RATE_LIMITS.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "control/token_bucket.hpp"
#include "dartem/net/message.hpp"

namespace dartem::game {

using control::RateLimit;
using control::TokenBucket;

// Chat lines and chat commands alike.
inline constexpr RateLimit CHAT_LIMIT{10, 20};
// The largest rate DARTEM_RATE_LIMITS accepts, per player and second.
inline constexpr unsigned MAX_RATE_LIMIT = 100'000;

inline constexpr std::size_t KIND_COUNT = std::variant_size_v<net::Message>;

// One optional limit per message kind, by its index in net::Message.
using RateLimits = std::array<std::optional<RateLimit>, KIND_COUNT>;
using RateBuckets = std::array<TokenBucket, KIND_COUNT>;

// Alternative i of net::Message carries type code i + 1.
constexpr std::size_t kind_index(net::MessageType type) {
    return static_cast<std::size_t>(type) - 1;
}

// DARTEM_RATE_LIMITS: comma-separated kind=N, N messages per second and player (a second's worth
// at once), for player_state, world_state, impact, player_aux, object_batch, value_list and
// pair_list, and chat in place of CHAT_LIMIT; empty pieces are passed over, a kind named twice
// takes the last. The first piece that names no such kind or no whole number from 1 to
// MAX_RATE_LIMIT, trimmed, when there is one: limits are never taken in part.
std::variant<RateLimits, std::string> parse_rate_limits(std::string_view text);

// "chat=10 (20 at once), object_batch=5": each limited kind with its rate, its burst when it
// differs.
std::string rate_limits_text(const RateLimits& limits);

// The limits in force without DARTEM_RATE_LIMITS: chat's alone.
RateLimits default_rate_limits();

}  // namespace dartem::game
