// The store thread's task that measures what the records take (`Database::size_bytes`) every
// SIZE_GAUGE_INTERVAL and publishes it for /metrics through an atomic, so the metrics listener
// never waits for the database.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "store/database.hpp"

namespace dartem::store {

inline constexpr std::chrono::milliseconds SIZE_GAUGE_INTERVAL{10000};

// A measure that fails leaves the last one published.
std::function<void(SharedDatabase&)> size_gauge_task(std::atomic<std::uint64_t>& bytes);

}  // namespace dartem::store
