/*
 * Checks the histogram's percentiles against exact ones taken from the sorted values, that merging
 * two histograms equals filling one with everything, and that an empty histogram reports zeros.
 * Count and maximum are expected to be exact; only the percentiles have a tolerance.
 */
#include "latency_histogram.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::bot {
namespace {

// Nearest rank: the value at position ceil(q * n), counted from 1. For 1000 values q = 0.5 gives
// rank 500, index 499; q = 0 gives rank 0, raised to 1 so the index does not wrap. `values` must
// not be empty.
std::uint32_t exact_percentile(std::vector<std::uint32_t> values, double q) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

TEST(LatencyHistogram, PercentilesStayWithinTheBucketPrecision) {
    std::mt19937 rng(7);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> values;
    };
    std::vector<Case> cases;
    std::vector<std::uint32_t> small(1000);
    for (std::size_t i = 0; i < small.size(); ++i)
        small[i] = static_cast<std::uint32_t>(i % 128);
    cases.push_back({"exact below 128", small});
    std::vector<std::uint32_t> spread(20000);
    std::lognormal_distribution<double> lognormal(5.0, 1.5);
    for (auto& v : spread)
        v = static_cast<std::uint32_t>(lognormal(rng));
    cases.push_back({"lognormal", spread});
    // With two spikes among 1000 values, p99 is still 80, p99.9 is rank 999, the 250000, and q = 1
    // is the 4000000.
    std::vector<std::uint32_t> spikes(1000, 80);
    spikes[17] = 4'000'000;
    spikes[500] = 250'000;
    cases.push_back({"rare spikes", spikes});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LatencyHistogram histogram;
        for (auto v : c.values)
            histogram.add(v);
        EXPECT_EQ(histogram.count(), c.values.size());
        EXPECT_EQ(histogram.max(), *std::max_element(c.values.begin(), c.values.end()));
        for (const double q : {0.0, 0.5, 0.99, 0.999, 1.0}) {
            SCOPED_TRACE(q);
            const auto exact = exact_percentile(c.values, q);
            const auto got = histogram.percentile(q);
            // A percentile may be reported too low but not too high, and by at most 1/64: for an
            // exact 6400, anything from 6300 to 6400 passes.
            EXPECT_LE(got, exact);
            EXPECT_GE(static_cast<double>(got), static_cast<double>(exact) * (1 - 1.0 / 64));
        }
    }
}

TEST(LatencyHistogram, MergeEqualsAddingEverythingToOne) {
    LatencyHistogram a, b, both;
    // Steps of 7 alternate between even and odd, so `a` and `b` take turns.
    for (std::uint32_t v = 0; v < 5000; v += 7) {
        (v % 2 ? a : b).add(v * 13);
        both.add(v * 13);
    }
    a.merge(b);
    EXPECT_EQ(a.count(), both.count());
    EXPECT_EQ(a.max(), both.max());
    for (const double q : {0.1, 0.5, 0.9, 0.999})
        EXPECT_EQ(a.percentile(q), both.percentile(q));
}

TEST(LatencyHistogram, EmptyReportsZero) {
    const LatencyHistogram histogram;
    EXPECT_EQ(histogram.percentile(0.99), 0u);
    EXPECT_EQ(histogram.max(), 0u);
}

}  // namespace
}  // namespace dartem::bot
