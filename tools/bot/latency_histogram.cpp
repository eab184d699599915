/*
 * Sorts latency samples into buckets whose width doubles with each power of two, and reads
 * percentiles back by walking the counts upward. bucket_of and lowest_value_of must stay matched,
 * since percentile turns a bucket index back into a value.
 */
#include "latency_histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace dartem::bot {

namespace {

constexpr unsigned SUB_BITS = 6;  // 64 sub-buckets per power of two
constexpr std::uint32_t EXACT_BELOW = 2u << SUB_BITS;

std::size_t bucket_of(std::uint32_t value) {
    if (value < EXACT_BELOW) return value;
    // For 200 the width is 8 bits, so shift is 1 and the bucket 64 + 100 = 164, shared with 201;
    // the largest 32-bit value lands in 1727, the last bucket.
    const unsigned shift = static_cast<unsigned>(std::bit_width(value)) - 1 - SUB_BITS;
    return (static_cast<std::size_t>(shift) << SUB_BITS) + (value >> shift);
}

std::uint32_t lowest_value_of(std::size_t bucket) {
    if (bucket < EXACT_BELOW) return static_cast<std::uint32_t>(bucket);
    const std::size_t shift = (bucket >> SUB_BITS) - 1;
    // Bucket 164 gives shift 1 and mantissa 36 | 64 = 100, hence 200.
    const std::size_t mantissa = (bucket & ((1u << SUB_BITS) - 1)) | (1u << SUB_BITS);
    return static_cast<std::uint32_t>(mantissa << shift);
}

}  // namespace

void LatencyHistogram::add(std::uint32_t micros) {
    ++buckets_[bucket_of(micros)];
    ++count_;
    max_ = std::max(max_, micros);
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (std::size_t i = 0; i < BUCKETS; ++i)
        buckets_[i] += other.buckets_[i];
    count_ += other.count_;
    max_ = std::max(max_, other.max_);
}

std::uint32_t LatencyHistogram::percentile(double q) const {
    if (count_ == 0) return 0;
    const auto rank = static_cast<std::uint64_t>(
        std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(count_)));
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < BUCKETS; ++i) {
        seen += buckets_[i];
        // A rank of at least 1 makes q = 0 stop at the first occupied bucket.
        if (seen >= std::max<std::uint64_t>(rank, 1)) return std::min(lowest_value_of(i), max_);
    }
    return max_;
}

}  // namespace dartem::bot
