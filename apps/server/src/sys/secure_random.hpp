// The operating system's cryptographically secure random source.
#pragma once

#include <cstdint>
#include <span>

namespace dartem::sys {

// Fills every byte; false when the system offers no secure random source.
bool fill_secure_random(std::span<std::uint8_t> bytes);

}  // namespace dartem::sys
