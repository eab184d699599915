// Polls a condition that the server makes true in its own time (a record written, a count
// reached), for the cases where no console line says so.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace dartem::e2e {

inline bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace dartem::e2e
