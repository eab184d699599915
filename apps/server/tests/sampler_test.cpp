/*
 * Follows the server's load figures from raw counters to the text of a report. Handling times are
 * counted in buckets, from which a 99th percentile is worked out. A sampler shares the live
 * metrics with the code that counts and turns what was added since its last sample into rates. A
 * ring then keeps a bounded run of samples, and the report writes them as JSON, oldest first.
 */
#include "game/sampler.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "webpanel/samples_report.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using Buckets = std::array<std::uint64_t, control::HANDLING_BUCKETS_NS.size() + 1>;

// The result is interpolated linearly inside the bucket. Of 100 values the rank is 99: with 98 in
// bucket 0, it is the first of two in 10..25 us, so 10 + 15 * 1/2 = 17.5. With 99 in bucket 0 the
// rank falls on that bucket's upper bound, 1.0.
TEST(HandlingQuantile, ReadInsideTheBucketThatHoldsTheRank) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, std::uint64_t>> counts;  // bucket, count
        std::optional<double> p99_us;
    };
    const std::vector<Case> cases = {
        {"nothing handled", {}, std::nullopt},
        {"all under 1 us", {{0, 100}}, 0.99},
        {"two slow ones of a hundred, in 10..25 us", {{0, 98}, {4, 2}}, 17.5},
        {"one slow one of a hundred stays out", {{0, 99}, {4, 1}}, 1.0},
        {"beyond the last bound", {{13, 5}}, 10000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buckets buckets{};
        for (const auto& [bucket, count] : c.counts)
            buckets[bucket] = count;
        const auto p99 = handling_quantile_us(buckets, 0.99);
        ASSERT_EQ(p99.has_value(), c.p99_us.has_value());
        if (p99) {
            EXPECT_DOUBLE_EQ(*p99, *c.p99_us);
        }
    }
}

TEST(DueSample, EveryTenSecondsEachSampleCoversItsOwnInterval) {
    control::Metrics metrics;
    Sampler sampler;
    const TimePoint start = TimePoint{} + 1000s;
    metrics.players.store(3);
    control::add(metrics.received[2], 200);  // player states
    control::add(metrics.handling.buckets[0], 200);
    // A call that is too early returns nothing and must not use up the counts: the 200 states
    // still appear in full in the sample at 10 s.
    EXPECT_FALSE(due_sample(sampler, metrics, start, start + 9s));

    auto first = due_sample(sampler, metrics, start, start + 10s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->uptime_secs, 10u);
    EXPECT_EQ(first->players, 3u);
    EXPECT_DOUBLE_EQ(first->states_per_sec, 20.0);
    EXPECT_DOUBLE_EQ(*first->handling_p99_us, 0.99);
    EXPECT_FALSE(due_sample(sampler, metrics, start, start + 15s));

    // Only what came since: 300 states, and slow handling that the first 200 do not dilute.
    control::add(metrics.received[2], 300);
    // Measured over this interval alone, rank 99 of 100 lies in 5..10 us and gives 9.95. Over all
    // 300 values since the start it would be rank 297, the 97th in that bucket, and give 9.85.
    control::add(metrics.handling.buckets[3], 100);
    metrics.players.store(1);
    auto second = due_sample(sampler, metrics, start, start + 20s);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->uptime_secs, 20u);
    EXPECT_EQ(second->players, 1u);
    EXPECT_DOUBLE_EQ(second->states_per_sec, 30.0);
    EXPECT_DOUBLE_EQ(*second->handling_p99_us, 5.0 + 5.0 * 0.99);

    // A quiet interval handles nothing.
    auto third = due_sample(sampler, metrics, start, start + 30s);
    ASSERT_TRUE(third);
    EXPECT_DOUBLE_EQ(third->states_per_sec, 0.0);
    EXPECT_FALSE(third->handling_p99_us);
}

TEST(SampleRing, KeepsTheLastHourOldestFirst) {
    control::SampleRing ring;
    for (std::uint64_t i = 1; i <= control::SAMPLES_KEPT + 5; ++i) {
        ring.push(control::Sample{i * 10, 0, 0.0, std::nullopt});
    }
    std::vector<std::uint64_t> times;
    ring.for_each([&](const control::Sample& s) { times.push_back(s.uptime_secs); });
    ASSERT_EQ(times.size(), control::SAMPLES_KEPT);
    // The five oldest samples, 10 to 50 s, have been pushed out, so the sixth is now the first.
    EXPECT_EQ(times.front(), 60u);
    EXPECT_EQ(times.back(), (control::SAMPLES_KEPT + 5) * 10);
}

TEST(SamplesReport, IntervalUptimeAndEachSample) {
    control::SampleRing ring;
    EXPECT_EQ(webpanel::build_samples_report(ring, 4),
              "{\"interval_secs\":10,\"uptime_secs\":4,\"samples\":[]}");
    // Rates and times are written with one decimal, so 39.96 becomes 40.0 and 12.345 becomes 12.3;
    // a missing p99 becomes null, not zero.
    ring.push(control::Sample{10, 2, 39.96, 12.345});
    ring.push(control::Sample{20, 0, 0.0, std::nullopt});
    EXPECT_EQ(
        webpanel::build_samples_report(ring, 25),
        "{\"interval_secs\":10,\"uptime_secs\":25,\"samples\":["
        "{\"uptime_secs\":10,\"players\":2,\"states_per_sec\":40.0,\"handling_p99_us\":12.3},"
        "{\"uptime_secs\":20,\"players\":0,\"states_per_sec\":0.0,\"handling_p99_us\":null}]}");
}

}  // namespace
}  // namespace dartem::game
