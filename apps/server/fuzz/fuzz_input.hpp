// The fuzzers' reader of their input: numbers and texts taken from the front of the bytes, zero
// once they run out, so every input, however short, drives a whole run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace dartem::fuzzing {

class Bytes {
  public:
    Bytes(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }
    std::uint8_t u8() {
        if (rest_.empty()) return 0;
        const std::uint8_t byte = rest_.front();
        rest_ = rest_.subspan(1);
        return byte;
    }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (std::uint32_t{u16()} << 16);
    }
    std::uint64_t u64() {
        const std::uint64_t low = u32();
        return low | (std::uint64_t{u32()} << 32);
    }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    // At most `count` bytes, fewer when the input ends first.
    std::span<const std::uint8_t> take(std::size_t count) {
        const auto taken = rest_.first(std::min(count, rest_.size()));
        rest_ = rest_.subspan(taken.size());
        return taken;
    }
    // A text of 0 to `max` bytes, its length read first.
    std::string text(std::size_t max) {
        const auto bytes = take(u8() % (max + 1));
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace dartem::fuzzing
