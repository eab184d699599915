// Appends little-endian fields to a caller's vector (the C++ encoder) or to a fixed buffer (the
// C interface's encoder).
#pragma once

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace dartem::net {

class ByteWriter {
  public:
    explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    template <std::unsigned_integral T>
    void write_uint(T value) {
        std::array<std::uint8_t, sizeof(T)> bytes;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        write_bytes(bytes);
    }

    void write_f32(float value) { write_uint(std::bit_cast<std::uint32_t>(value)); }

    void write_bytes(std::span<const std::uint8_t> bytes) {
        if (bytes.empty()) return;
        const std::size_t at = out_.size();
        out_.resize(at + bytes.size());
        std::memcpy(out_.data() + at, bytes.data(), bytes.size());
    }

  private:
    std::vector<std::uint8_t>& out_;
};

// Writes into a fixed buffer and never past its end; counts every byte asked for, so a caller
// learns the size a datagram needs even when it did not fit.
class BufferWriter {
  public:
    explicit BufferWriter(std::span<std::uint8_t> out) : out_(out) {}

    std::size_t size() const { return size_; }
    bool overflowed() const { return size_ > out_.size(); }

    template <std::unsigned_integral T>
    void write_uint(T value) {
        std::array<std::uint8_t, sizeof(T)> bytes;
        for (std::size_t i = 0; i < sizeof(T); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        write_bytes(bytes);
    }

    void write_f32(float value) { write_uint(std::bit_cast<std::uint32_t>(value)); }

    void write_bytes(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty() && size_ + bytes.size() <= out_.size()) {
            std::memcpy(out_.data() + size_, bytes.data(), bytes.size());
        }
        size_ += bytes.size();
    }

  private:
    std::span<std::uint8_t> out_;
    std::size_t size_ = 0;
};

}  // namespace dartem::net
