// Runs each fuzz input on one long-lived thread with the stack of the panel's connection threads
// (sys::SMALL_STACK_BYTES): the fuzzer's own thread has 8 MiB, on which a recursion that ends the
// server's process goes unseen. One worker fed input by input costs a hand-over each way, not a
// thread start per input.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "sys/thread.hpp"

namespace dartem::fuzzing {

class SmallStackRunner {
  public:
    SmallStackRunner() : shared_(std::make_shared<Shared>()) {
        // The worker holds the hand-over place too, so it outlives this runner at the process's
        // exit, when the worker is still waiting.
        if (sys::start_detached_thread(
                "", [shared = shared_] { work(*shared); }, sys::SMALL_STACK_BYTES)) {
            std::abort();
        }
    }

    // Runs `job` on the worker and returns once it has ended.
    void run(const std::function<void()>& job) {
        std::unique_lock lock(shared_->mutex);
        shared_->job = &job;
        shared_->changed.notify_all();
        shared_->changed.wait(lock, [&] { return shared_->job == nullptr; });
    }

  private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        const std::function<void()>* job = nullptr;
    };

    static void work(Shared& shared) {
        std::unique_lock lock(shared.mutex);
        while (true) {
            shared.changed.wait(lock, [&] { return shared.job != nullptr; });
            try {
                (*shared.job)();
            } catch (...) {
                // As an exception out of the fuzzer's entry would: the run ends and says so.
                std::abort();
            }
            shared.job = nullptr;
            shared.changed.notify_all();
        }
    }

    std::shared_ptr<Shared> shared_;
};

}  // namespace dartem::fuzzing
