// What the game counts for a monitoring system: plain atomic counters in fixed tables, written
// by the game loop without a lock and without an allocation, read by the metrics listener. Every
// label value comes from a table here, so no sender can create a label. The panel and the query
// port keep their own counts in their own layers.
//
// Adding a counter is one line in one table: an unlabelled counter is a row of COUNTERS, a new
// reason for a dropped datagram is a row of DROP_REASONS; the call site names it, and a name that
// is in no table does not compile.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "dartem/net/codec.hpp"
#include "dartem/net/message.hpp"

namespace dartem::control {

struct CounterInfo {
    std::string_view name;
    std::string_view help;
};

// Unlabelled counters, exposed in this order.
inline constexpr std::array COUNTERS = {
    CounterInfo{"dartem_received_bytes_total",
                "Bytes of every datagram received on the game port."},
    CounterInfo{"dartem_sent_bytes_total", "Bytes of every datagram copy sent from the game port."},
    CounterInfo{"dartem_joins_total", "Players admitted."},
    CounterInfo{"dartem_timeouts_total", "Players removed after their time-out."},
    CounterInfo{"dartem_kicks_total", "Players kicked by the administrator."},
    CounterInfo{"dartem_send_errors_total", "Datagram copies the game socket failed to send."},
    CounterInfo{"dartem_receive_errors_total",
                "Receives on the game socket that failed other than by timing out."},
    CounterInfo{"dartem_amplification_skipped_total",
                "Datagrams not sent to a player whose sending credit they exceeded."},
    CounterInfo{"dartem_console_lines_dropped_total",
                "Console lines dropped because the console's reader did not keep up."},
    CounterInfo{"dartem_store_write_failures_total",
                "Attempts to write a record that the database refused; each is retried."},
    CounterInfo{"dartem_store_writes_dropped_total",
                "Records given up because the store's queue or backlog was full."},
};

// Label values of dartem_store_writes_dropped_by_kind_total: what the dropped records were. Bans,
// unbans, warnings, notes and audit entries are never dropped.
inline constexpr std::array<std::string_view, 2> STORE_DROPPED_KINDS = {"chat", "other"};

// Label values of dartem_datagrams_{received,sent}_total: entry i is type code i + 1.
inline constexpr std::array<std::string_view, 15> MESSAGE_KINDS = {
    "join",        "welcome",    "player_state", "world_state", "chat",
    "player_left", "ping",       "pong",         "action",      "impact",
    "player_info", "player_aux", "object_batch", "value_list",  "pair_list",
};
static_assert(MESSAGE_KINDS.size() == std::variant_size_v<net::Message>);

// Why a received datagram did nothing. The decoder's reasons come first, in its own order.
inline constexpr std::array<std::string_view, 15> DROP_REASONS = {
    "too_short",         "bad_magic", "other_version", "unknown_kind", "bad_field",
    "not_a_player",       // anything but a join or a ping from an address that is no player
    "join_full",          // every slot taken
    "join_rate",          // a second join from the same IP address within the cool-down
    "join_same_address",  // the IP address already has as many players as it may
    "join_banned",        // the IP address is banned from the panel
    "join_private",       // a private server, and the IP address is not on its allowed list
    "server_kind",        // a kind only the server sends
    "bad_impact",         // an impact on nobody, oneself or the ghost, or on a bone out of range
    "chat_rate",          // a chat line or command over the player's chat limit
    "over_rate",          // another kind over its limit in DARTEM_RATE_LIMITS
};
static_assert(net::REJECT_REASON_COUNT <= DROP_REASONS.size());

// Console lines held back by a line bound, by the line they would have been.
inline constexpr std::array<std::string_view, 2> SUPPRESSED_LINES = {"protocol_mismatch",
                                                                     "recv_error"};

// Upper bounds of the handling-time histogram, in nanoseconds (1 us to 10 ms); one more bucket
// holds everything slower.
inline constexpr std::array<std::uint64_t, 13> HANDLING_BUCKETS_NS = {
    1'000,   2'500,   5'000,     10'000,    25'000,    50'000,     100'000,
    250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000,
};

template <std::size_t N>
consteval std::size_t index_in(const std::array<std::string_view, N>& table,
                               std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == name) return i;
    }
    // Reached only for a name in no table, where it stops the compilation.
    throw "not in the table";
}

template <std::size_t N>
consteval std::size_t index_in(const std::array<CounterInfo, N>& table, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].name == name) return i;
    }
    throw "not in the table";
}

// A row of COUNTERS, chosen by its name at compile time.
struct Counter {
    consteval explicit Counter(std::string_view name) : index(index_in(COUNTERS, name)) {}
    std::size_t index;
};

// A row of DROP_REASONS, by its name at compile time or from a decoder's reason.
struct DropReason {
    consteval explicit DropReason(std::string_view name) : index(index_in(DROP_REASONS, name)) {}
    explicit DropReason(net::RejectReason reason) : index(static_cast<std::size_t>(reason)) {}
    std::size_t index;
};

template <std::size_t N>
using Counts = std::array<std::atomic<std::uint64_t>, N>;

struct HandlingHistogram {
    Counts<HANDLING_BUCKETS_NS.size() + 1> buckets{};  // each its own range, not cumulative
    std::atomic<std::uint64_t> sum_ns{0};
};

// Relaxed everywhere: each number is read on its own, and nothing else is published through it.
struct Metrics {
    Counts<COUNTERS.size()> counters{};
    Counts<MESSAGE_KINDS.size()> received{};
    Counts<MESSAGE_KINDS.size()> sent{};
    Counts<DROP_REASONS.size()> dropped{};
    Counts<SUPPRESSED_LINES.size()> suppressed_lines{};
    Counts<STORE_DROPPED_KINDS.size()> store_dropped{};
    HandlingHistogram handling;
    std::atomic<std::uint32_t> players{0};
    std::atomic<std::uint32_t> player_slots{0};
    // What the records take on disk (or in memory), as the store thread last measured it.
    std::atomic<std::uint64_t> database_bytes{0};
};

inline void add(std::atomic<std::uint64_t>& count, std::uint64_t amount = 1) {
    count.fetch_add(amount, std::memory_order_relaxed);
}

inline void count(Metrics& metrics, Counter counter, std::uint64_t amount = 1) {
    add(metrics.counters[counter.index], amount);
}

inline void count_drop(Metrics& metrics, DropReason reason) {
    add(metrics.dropped[reason.index]);
}

// `type_code` as on the wire; codes without a kind are not counted.
inline void count_kind(Counts<MESSAGE_KINDS.size()>& kinds, std::uint8_t type_code,
                       std::uint64_t amount = 1) {
    if (type_code >= 1 && type_code <= kinds.size()) add(kinds[type_code - 1], amount);
}

inline void observe_handling(HandlingHistogram& histogram, std::chrono::nanoseconds took) {
    const auto ns = static_cast<std::uint64_t>(took.count() < 0 ? 0 : took.count());
    std::size_t bucket = 0;
    while (bucket < HANDLING_BUCKETS_NS.size() && ns > HANDLING_BUCKETS_NS[bucket])
        ++bucket;
    add(histogram.buckets[bucket]);
    add(histogram.sum_ns, ns);
}

}  // namespace dartem::control
