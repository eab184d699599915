// Reads little-endian fields from a received datagram; every read checks the length first.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dartem::net {

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - pos_; }

    // False, and `value` untouched, when fewer than sizeof(T) bytes remain.
    template <std::unsigned_integral T>
    bool read_uint(T& value) {
        if (remaining() < sizeof(T)) return false;
        T result = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            result |= static_cast<T>(static_cast<T>(bytes_[pos_ + i]) << (8 * i));
        }
        pos_ += sizeof(T);
        value = result;
        return true;
    }

    // A view of the next `count` bytes, or false when they are not all present.
    bool read_bytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
        if (remaining() < count) return false;
        bytes = bytes_.subspan(pos_, count);
        pos_ += count;
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace dartem::net
