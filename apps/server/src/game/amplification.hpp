// The opt-in limit on what the server sends to a player for what it receives from it, so a Join
// or Ping with a forged source address cannot turn the relay against a third party: each byte
// received from a player earns it FACTOR bytes of sending credit, good for a few seconds; each
// datagram to the player spends its size, and one the credit cannot cover is not sent.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "game/clock.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

// Credit lasts this many one-second buckets: a sliding window of five seconds.
inline constexpr std::size_t CREDIT_WINDOW_SECONDS = 5;
// Given at the join, for the welcome and the introductions of the others (a welcome and one
// PlayerInfo with a full-length name per other player and the ghost are under 800 bytes).
inline constexpr std::uint64_t JOIN_ALLOWANCE_BYTES = 1024;

// Sending credit in a fixed ring of per-second buckets: nothing grows as datagrams pass.
class SendCredit {
  public:
    void earn(std::int64_t second, std::uint64_t bytes);
    // The credit earned in the window that ends at `second`.
    std::uint64_t available(std::int64_t second) const;
    // Takes `bytes` from the oldest credit first; false, and nothing taken, when it is short.
    bool spend(std::int64_t second, std::uint64_t bytes);

  private:
    struct Bucket {
        std::int64_t second = std::numeric_limits<std::int64_t>::min();
        std::uint64_t bytes = 0;
    };
    std::array<Bucket, CREDIT_WINDOW_SECONDS> buckets_{};
};

struct AmplificationLimit {
    // DARTEM_MAX_AMPLIFICATION; nothing: every datagram is sent, as without the limit.
    std::optional<std::uint32_t> factor;
    // The second, counted from the server's start, of the last datagram received.
    std::int64_t second = 0;
};

struct Game;
struct Player;

// A datagram of `bytes` received; earns credit when its sender is a player (`sender` its entry,
// nothing for an address that is no player's).
void earn_send_credit(Game& game, Player* sender, std::size_t bytes, TimePoint now);
// The allowance of a player just admitted.
void grant_join_allowance(Game& game, Player& player);
// Whether a datagram of `bytes` may go to the player; spends its credit when it may, counts it
// as skipped when it may not. Always true without a limit.
bool may_send(Game& game, Player& player, std::size_t bytes);

}  // namespace dartem::game
