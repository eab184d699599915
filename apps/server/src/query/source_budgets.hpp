// The query port's budgets per source: each address and each network (an IPv4 /24, an IPv6 /64)
// has its own, under the responder's global one, so a flood from one address, forged or not, or
// from its neighbours leaves the replies to everybody else. Requests that carry their address's
// live challenge, which a forger cannot see, have budgets apart from the ones that do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "query/challenge_table.hpp"
#include "query/reply_budget.hpp"
#include "sys/socket_address.hpp"

namespace dartem::query {

// Replies a second: a server browser asks for a challenge, then info, players and rules.
inline constexpr std::uint32_t QUERY_UNCHALLENGED_PER_ADDRESS = 20;
inline constexpr std::uint32_t QUERY_CHALLENGED_PER_ADDRESS = 100;
inline constexpr std::uint32_t QUERY_UNCHALLENGED_PER_NETWORK = 100;
inline constexpr std::uint32_t QUERY_CHALLENGED_PER_NETWORK = 250;
inline constexpr std::size_t SOURCE_TABLE_CAPACITY = 4096;

class SourceBudgets {
  public:
    explicit SourceBudgets(std::size_t capacity = SOURCE_TABLE_CAPACITY);

    // Takes one reply from the address's budget and its network's for requests of its kind;
    // false, and nothing taken, when either is spent for now.
    bool take(const sys::IpAddress& ip, bool challenged, TimePoint now);

  private:
    struct Budgets {
        ReplyBudget unchallenged;
        ReplyBudget challenged;
        ReplyBudget& of(bool is_challenged) { return is_challenged ? challenged : unchallenged; }
    };
    // Budgets by key in a table of fixed capacity; a new key takes the oldest place when full.
    class Table {
      public:
        Table(std::size_t capacity, std::uint32_t unchallenged, std::uint32_t challenged);
        Budgets& of(const sys::IpAddress& key);

      private:
        struct Entry {
            Budgets budgets;
            std::size_t slot = 0;
        };
        std::uint32_t unchallenged_;
        std::uint32_t challenged_;
        std::unordered_map<sys::IpAddress, Entry, sys::IpAddressHash> entries_;
        std::vector<std::optional<sys::IpAddress>> slots_;
        std::size_t next_slot_ = 0;
    };
    Table addresses_;
    Table networks_;
};

}  // namespace dartem::query
