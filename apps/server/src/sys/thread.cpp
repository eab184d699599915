#include "sys/thread.hpp"

#include <pthread.h>

#include <memory>
#include <utility>

namespace dartem::sys {

namespace {

// Destroys the attributes however the start ends.
struct ThreadAttributes {
    pthread_attr_t value{};
    int initialised = -1;
    ThreadAttributes() : initialised(pthread_attr_init(&value)) {}
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    ~ThreadAttributes() {
        if (initialised == 0) pthread_attr_destroy(&value);
    }
};

struct ThreadStart {
    std::string name;
    std::function<void()> body;
};

void* run_body(void* raw) {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
    // Named from inside: a detached thread's handle may be stale by the time its creator looks.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.c_str());
    try {
        start->body();
    } catch (...) {
        // A body that throws ends its own thread only.
    }
    return nullptr;
}

}  // namespace

std::optional<SystemError> start_detached_thread(const std::string& name,
                                                 std::function<void()> body,
                                                 std::size_t stack_bytes) {
    ThreadAttributes attributes;
    if (attributes.initialised != 0)
        return SystemError{attributes.initialised, "pthread_attr_init"};
    if (const int error = pthread_attr_setdetachstate(&attributes.value, PTHREAD_CREATE_DETACHED);
        error != 0) {
        return SystemError{error, "pthread_attr_setdetachstate"};
    }
    if (stack_bytes > 0) {
        if (const int error = pthread_attr_setstacksize(&attributes.value, stack_bytes);
            error != 0) {
            return SystemError{error, "pthread_attr_setstacksize"};
        }
    }
    auto owned = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
    pthread_t thread{};
    if (const int error = pthread_create(&thread, &attributes.value, run_body, owned.get());
        error != 0) {
        // The body never ran: it is destroyed here, with everything it captured.
        return SystemError{error, "pthread_create"};
    }
    owned.release();
    return std::nullopt;
}

}  // namespace dartem::sys
