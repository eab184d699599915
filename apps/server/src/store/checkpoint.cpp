#include "store/checkpoint.hpp"

#include <utility>

namespace dartem::store {

std::function<void(SharedDatabase&)> checkpoint_task() {
    return [first = true](SharedDatabase& database) mutable {
        // The store thread runs a task at its start too, when the log holds only what the opening
        // wrote; the first checkpoint comes one interval later, as each after it.
        if (std::exchange(first, false)) return;
        // A checkpoint that fails leaves the log as it was, to be moved by the next one. What
        // fails it (a full disk, a file gone) fails the writes too, and their line says so.
        database.with_lock([](Database& opened) { return opened.checkpoint(); });
    };
}

}  // namespace dartem::store
