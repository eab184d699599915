/*
 * Builds a task that reads the database's size under its lock and publishes successful readings.
 */
#include "store/size_gauge.hpp"

#include <variant>

namespace dartem::store {

std::function<void(SharedDatabase&)> size_gauge_task(std::atomic<std::uint64_t>& bytes) {
    // The atomic is held by reference, so it must outlive the task.
    return [&bytes](SharedDatabase& database) {
        const auto measured =
            database.with_lock([](Database& opened) { return opened.size_bytes(); });
        if (const auto* size = std::get_if<std::uint64_t>(&measured))
            bytes.store(*size, std::memory_order_relaxed);
    };
}

}  // namespace dartem::store
