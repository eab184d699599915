// The store thread's task that keeps the events, the chat lines and the audit trail to their days
// (`Retention`): every RETENTION_INTERVAL the rows older than their list's days are deleted, the
// oldest first, in batches of RETENTION_BATCH_ROWS rows and at most RETENTION_PASS_BATCHES
// batches of each list a pass, so the writes queued behind a pass wait for a few short statements
// only. A backlog (a server started after a long stop) goes over the following passes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "store/database.hpp"

namespace dartem::store {

inline constexpr std::chrono::milliseconds RETENTION_INTERVAL{10000};
inline constexpr std::size_t RETENTION_BATCH_ROWS = 500;
inline constexpr std::size_t RETENTION_PASS_BATCHES = 8;
inline constexpr std::int64_t SECONDS_PER_DAY = 86400;

// One pass at the Unix time `now`: how many rows went. A failed delete ends the pass; what fails
// it fails the writes too, and their line says so.
std::uint64_t forget_expired(SharedDatabase& database, const Retention& retention, UnixSeconds now);

// The task for `StoreWriter::run_every`, reading the wall clock at each pass.
std::function<void(SharedDatabase&)> retention_task(Retention retention,
                                                    std::function<UnixSeconds()> wall_now);

}  // namespace dartem::store
