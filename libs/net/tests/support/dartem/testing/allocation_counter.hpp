// Counts heap allocations around single calls. Linking this replaces the global operator new of
// the whole executable, so allocation tests get executables of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

namespace dartem::testing {

// Allocations made by any thread while a call measured with allocations_during runs.
std::size_t allocation_count();
void set_allocation_counting(bool on);

template <class F>
std::size_t allocations_during(F&& call) {
    const std::size_t before = allocation_count();
    set_allocation_counting(true);
    std::forward<F>(call)();
    set_allocation_counting(false);
    return allocation_count() - before;
}

}  // namespace dartem::testing
