#include "sys/thread.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace dartem::sys {

std::optional<SystemError> start_detached_thread(const std::string& name,
                                                 std::function<void()> body) {
    try {
        std::thread thread(std::move(body));
        if (!name.empty()) pthread_setname_np(thread.native_handle(), name.c_str());
        thread.detach();
    } catch (const std::system_error& error) {
        return SystemError{error.code().value(), "pthread_create"};
    }
    return std::nullopt;
}

}  // namespace dartem::sys
