/*
 * Replaces the global operator new and delete with versions built on malloc and free, and adds one
 * to a shared atomic tally for each new that arrives while counting is on. The throwing and
 * nothrow forms both count before they try malloc, so a failed attempt counts too. The tally is
 * never set back to zero, so a caller takes a reading before and after and subtracts.
 */
#include "dartem/testing/allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<std::size_t> allocations{0};

void count() {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

void* allocate(std::size_t size) {
    count();
    // malloc(0) may return null, which would look like exhausted memory here, so a request for
    // zero bytes asks for one.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

}  // namespace

namespace dartem::testing {

std::size_t allocation_count() {
    return allocations.load(std::memory_order_relaxed);
}

void set_allocation_counting(bool on) {
    counting.store(on, std::memory_order_relaxed);
}

}  // namespace dartem::testing

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    count();
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    count();
    return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
