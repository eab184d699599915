// Appends little-endian fields to a caller's buffer; used only by the encoder.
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

}  // namespace dartem::net
