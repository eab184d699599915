// One query request in, its reply out: the challenge exchange, the work budget and the three
// replies, with the time as a value and the live state fetched only for a request that earned it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "query/a2s.hpp"
#include "query/challenge_table.hpp"
#include "query/query_counters.hpp"
#include "query/query_view.hpp"
#include "query/reply_budget.hpp"
#include "query/source_budgets.hpp"
#include "sys/socket_address.hpp"

namespace dartem::query {

// A new challenge value, or nothing when no unpredictable one can be had.
using ChallengeSource = std::function<std::optional<std::uint32_t>()>;

struct QueryGuard {
    ChallengeTable challenges;
    ReplyBudget budget;
    ChallengeSource fresh_challenge;
    SourceBudgets sources = SourceBudgets();
};

struct Ignore {};
struct SendChallenge {
    std::uint32_t challenge = 0;
};
struct Answer {
    QueryKind kind = QueryKind::Info;
};
using QueryDecision = std::variant<Ignore, SendChallenge, Answer>;

// Parses the request and settles what it earns; counts it.
QueryDecision decide(QueryGuard& guard, QueryCounters& counters,
                     std::span<const std::uint8_t> request, const sys::SocketAddress& from,
                     TimePoint now);

// The reply for a request that passed the challenge.
std::vector<std::uint8_t> encode_answer(QueryKind kind, const ServerIdentity& identity,
                                        const QueryView& view, TimePoint now);

// Both steps: the reply's bytes, empty for none. `view` is called only for an answer.
std::vector<std::uint8_t> respond(QueryGuard& guard, QueryCounters& counters,
                                  std::span<const std::uint8_t> request,
                                  const sys::SocketAddress& from, TimePoint now,
                                  const ServerIdentity& identity,
                                  const std::function<QueryView()>& view);

}  // namespace dartem::query
