/*
 * Wraps an epoll instance: descriptors are registered with a caller-chosen key, and waiting hands
 * back the keys of the ready ones.
 */
#include "sys/poller.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

namespace dartem::sys {

std::variant<Poller, SystemError> Poller::create() {
    UniqueFd fd(::epoll_create1(EPOLL_CLOEXEC));
    if (!fd.valid()) return SystemError{errno, "epoll_create1"};
    return Poller(std::move(fd));
}

std::optional<SystemError> Poller::watch_readable(int fd, std::uint64_t key) {
    epoll_event event{};
    // Level-triggered, so a descriptor with unread data is reported again by the next wait.
    event.events = EPOLLIN;
    event.data.u64 = key;
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
        return SystemError{errno, "epoll_ctl"};
    }
    return std::nullopt;
}

std::size_t Poller::wait(std::span<std::uint64_t> ready, std::chrono::microseconds timeout) {
    constexpr std::size_t BATCH = 64;
    std::array<epoll_event, BATCH> events{};
    // At most 64 keys come back per call; further ready descriptors are left for later calls.
    const auto wanted = static_cast<int>(std::min(ready.size(), BATCH));
    const auto micros = std::max<std::int64_t>(timeout.count(), 0);
    // A negative timeout has become zero, a plain poll. 1,500,000 microseconds split into 1 s and
    // 500,000,000 ns.
    const timespec limit{static_cast<time_t>(micros / 1'000'000),
                         static_cast<long>(micros % 1'000'000) * 1000};
    const int count = ::epoll_pwait2(fd_.get(), events.data(), wanted, &limit, nullptr);
    // Timeout, interruption by a signal and error all read as nothing ready.
    if (count <= 0) return 0;
    for (int i = 0; i < count; ++i) {
        ready[static_cast<std::size_t>(i)] = events[static_cast<std::size_t>(i)].data.u64;
    }
    return static_cast<std::size_t>(count);
}

}  // namespace dartem::sys
