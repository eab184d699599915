// The challenges handed out to query clients: one per source address, each valid for a fixed
// time, in a table of fixed capacity where a new challenge takes the oldest place when it is full.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "control/clock.hpp"
#include "sys/socket_address.hpp"

namespace dartem::query {

using control::Clock;
using control::TimePoint;

inline constexpr std::size_t CHALLENGE_TABLE_CAPACITY = 4096;
inline constexpr auto CHALLENGE_LIFETIME = std::chrono::seconds(30);

class ChallengeTable {
  public:
    explicit ChallengeTable(std::size_t capacity = CHALLENGE_TABLE_CAPACITY,
                            Clock::duration lifetime = CHALLENGE_LIFETIME);

    // The address's challenge while it lives; nothing once it has expired or was never issued.
    std::optional<std::uint32_t> live_challenge(const sys::SocketAddress& from,
                                                TimePoint now) const;

    // Records `challenge` as the address's new one, issued at `now`.
    void issue(const sys::SocketAddress& from, std::uint32_t challenge, TimePoint now);

    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::uint32_t challenge = 0;
        TimePoint issued;
        std::size_t slot = 0;
    };
    Clock::duration lifetime_;
    std::unordered_map<sys::SocketAddress, Entry, sys::SocketAddressHash> entries_;
    // Issue order: slot i names the address that took it last; the next issue reuses next_slot_.
    std::vector<std::optional<sys::SocketAddress>> slots_;
    std::size_t next_slot_ = 0;
};

}  // namespace dartem::query
