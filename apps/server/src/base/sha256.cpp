/*
 * Computes SHA-256 over a text held whole in memory. sha256 feeds the message to compress in
 * blocks of 64 bytes, then pads the remainder into one or two final blocks; the eight hash words
 * carry the result from block to block, so the blocks must go in order. sha256_hex only spells out
 * the digest.
 */
#include "base/sha256.hpp"

#include <bit>
#include <cstddef>

namespace dartem::base {

namespace {

// Indexed by round in compress, so the order matters as much as the values.
constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> INITIAL_HASH = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr std::size_t BLOCK_BYTES = 64;

using Block = std::array<std::uint8_t, BLOCK_BYTES>;

// Mixes one block into hash in place. All sums are meant to wrap at 32 bits, which the unsigned
// type provides.
void compress(std::array<std::uint32_t, 8>& hash, const Block& block) {
    std::array<std::uint32_t, 64> schedule{};
    for (std::size_t t = 0; t < 16; ++t) {
        // Words are read high byte first whatever the machine's byte order: 61 62 63 80 gives
        // 0x61626380. The casts come before the shifts so that a high byte is not shifted into the
        // sign of an int.
        schedule[t] = static_cast<std::uint32_t>(block[4 * t]) << 24 |
                      static_cast<std::uint32_t>(block[4 * t + 1]) << 16 |
                      static_cast<std::uint32_t>(block[4 * t + 2]) << 8 | block[4 * t + 3];
    }
    // Each further word depends on four earlier ones, so they are filled in rising order: word 16
    // uses words 0, 1, 9 and 14.
    for (std::size_t t = 16; t < 64; ++t) {
        const std::uint32_t s0 = std::rotr(schedule[t - 15], 7) ^ std::rotr(schedule[t - 15], 18) ^
                                 (schedule[t - 15] >> 3);
        const std::uint32_t s1 = std::rotr(schedule[t - 2], 17) ^ std::rotr(schedule[t - 2], 19) ^
                                 (schedule[t - 2] >> 10);
        schedule[t] = schedule[t - 16] + s0 + schedule[t - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = hash;
    for (std::size_t t = 0; t < 64; ++t) {
        const std::uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const std::uint32_t t1 = v[7] + s1 + choice + ROUND_CONSTANTS[t] + schedule[t];
        const std::uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const std::uint32_t t2 = s0 + majority;
        // The whole right side is built from the old values before v is replaced, so no
        // temporaries are needed for the shift by one place.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i)
        hash[i] += v[i];
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) {
    std::array<std::uint32_t, 8> hash = INITIAL_HASH;
    Block block{};
    // The length rounded down to full blocks: 100 bytes give 64, leaving a rest of 36.
    const std::size_t whole = bytes.size() - bytes.size() % BLOCK_BYTES;
    for (std::size_t at = 0; at < whole; at += BLOCK_BYTES) {
        for (std::size_t i = 0; i < BLOCK_BYTES; ++i)
            block[i] = static_cast<std::uint8_t>(bytes[at + i]);
        compress(hash, block);
    }
    // The rest, the bit 1, zeros, and the message's length in bits in the last 8 bytes; a rest
    // that leaves no room for the length takes one block more.
    const std::size_t rest = bytes.size() - whole;
    // Clearing removes the last full block's bytes, which would otherwise stand where the padding
    // needs zeros.
    block = {};
    for (std::size_t i = 0; i < rest; ++i)
        block[i] = static_cast<std::uint8_t>(bytes[whole + i]);
    block[rest] = 0x80;
    // With a rest of 55 the 0x80 lands on byte 55 and the length fits in 56 to 63; with 56 it
    // takes the length's first byte, so this block goes out without a length.
    if (rest >= BLOCK_BYTES - 8) {
        compress(hash, block);
        block = {};
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    // Written backwards from byte 63, which puts the high byte first: 3 bytes are 24 bits, so byte
    // 63 is 24 and bytes 56 to 62 are zero.
    for (std::size_t i = 0; i < 8; ++i)
        block[BLOCK_BYTES - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    compress(hash, block);

    Sha256Digest digest{};
    // High byte first again: a word 0x6a09e667 becomes 6a, 09, e6, 67.
    for (std::size_t i = 0; i < 8; ++i) {
        for (std::size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<std::uint8_t>(hash[i] >> (24 - 8 * j));
    }
    return digest;
}

std::string sha256_hex(std::string_view bytes) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (const std::uint8_t byte : sha256(bytes)) {
        // High half first, so 0x5c becomes "5" and then "c", and a byte below 16 keeps its leading
        // zero.
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0f]);
    }
    return text;
}

}  // namespace dartem::base
