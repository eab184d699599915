// The store thread's task for a data folder: what the write-ahead log holds is moved into the
// database file itself every CHECKPOINT_INTERVAL. SQLite's own checkpoint waits for 1000 pages of
// log, which a server that writes a few bans and events may never reach; until then its records
// live in the log alone, and a log deleted (taken for litter beside a stopped server) takes them
// with it.
#pragma once

#include <chrono>
#include <functional>

#include "store/database.hpp"

namespace dartem::store {

inline constexpr std::chrono::milliseconds CHECKPOINT_INTERVAL{5000};

std::function<void(SharedDatabase&)> checkpoint_task();

}  // namespace dartem::store
