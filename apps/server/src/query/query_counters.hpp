// What the query port has done: its responder counts, the metrics listener reads. Relaxed atomics.
#pragma once

#include <atomic>
#include <cstdint>

namespace dartem::query {

struct QueryCounters {
    std::atomic<std::uint64_t> info_answered{0};
    std::atomic<std::uint64_t> player_answered{0};
    std::atomic<std::uint64_t> rules_answered{0};
    std::atomic<std::uint64_t> challenges_issued{0};
    // Well-formed requests left without a reply: the work budget was spent.
    std::atomic<std::uint64_t> refused{0};
    // Datagrams that are not one of the three requests.
    std::atomic<std::uint64_t> malformed{0};
};

}  // namespace dartem::query
