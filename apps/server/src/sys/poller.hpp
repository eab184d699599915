// Waiting for any of several descriptors to become readable, with a microsecond deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "sys/system_error.hpp"
#include "sys/unique_fd.hpp"

namespace dartem::sys {

class Poller {
  public:
    static std::variant<Poller, SystemError> create();

    // Watches `fd` for input; `key` comes back with each of its readiness reports. Nothing on
    // success.
    std::optional<SystemError> watch_readable(int fd, std::uint64_t key);

    // Fills `ready` with the keys of readable descriptors and returns how many; 0 on time-out.
    // A negative wait returns at once. A failed or interrupted wait counts as a time-out.
    std::size_t wait(std::span<std::uint64_t> ready, std::chrono::microseconds timeout);

  private:
    explicit Poller(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace dartem::sys
