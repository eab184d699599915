#include "agones/sdk_schedule.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace dartem::agones {
namespace {

using namespace std::chrono_literals;

const TimePoint T0 = TimePoint(std::chrono::hours(1000));

// Drives the schedule like the SDK thread, every 10 ms for `duration`, against an SDK server that
// answers as `sdk_up` says and a loop that turns as `turning` says; the calls it makes, with times.
struct Call {
    SdkCall call;
    Clock::duration at;
    bool operator==(const Call&) const = default;
    friend void PrintTo(const Call& call, std::ostream* out) {
        *out << std::string(path_of(call.call)) << " at "
             << std::chrono::duration_cast<std::chrono::milliseconds>(call.at).count() << " ms";
    }
};
struct Driver {
    SdkSchedule schedule;
    std::vector<Call> calls;
    void run(Clock::duration from, Clock::duration to, bool binds_done, bool sdk_up, bool turning) {
        for (Clock::duration t = from; t < to; t += 10ms) {
            // Like the thread, call again at once while something is due.
            for (SdkCall call;
                 (call = due_call(schedule, T0 + t, binds_done, turning)) != SdkCall::None;) {
                if (call != SdkCall::HealthPassed) calls.push_back({call, t});
                record_call(schedule, call, call != SdkCall::HealthPassed && sdk_up, T0 + t);
            }
        }
    }
};

std::vector<Call> of_kind(const std::vector<Call>& calls, SdkCall kind) {
    std::vector<Call> kept;
    for (const Call& call : calls)
        if (call.call == kind) kept.push_back(call);
    return kept;
}

TEST(SdkSchedule, ReadyOnceTheBindsAreDoneThenHealthEveryInterval) {
    Driver driver;
    driver.run(0ms, 500ms, false, true, true);
    EXPECT_TRUE(driver.calls.empty()) << "nothing before the binds are done";
    driver.run(500ms, 7s, true, true, true);
    const std::vector<Call> expected = {{SdkCall::Ready, 500ms},
                                        {SdkCall::Health, 500ms},
                                        {SdkCall::Health, 2500ms},
                                        {SdkCall::Health, 4500ms},
                                        {SdkCall::Health, 6500ms}};
    EXPECT_EQ(driver.calls, expected);
}

TEST(SdkSchedule, CallsRetryWithAGrowingPauseWhileTheSdkServerIsDown) {
    Driver driver;
    driver.run(0ms, 5s, true, false, true);
    // 100, 200, 400, 800, 1600 ms, then at most 2 s apart.
    std::vector<Call> expected;
    for (auto at : {0ms, 100ms, 300ms, 700ms, 1500ms, 3100ms})
        expected.push_back({SdkCall::Ready, at});
    EXPECT_EQ(driver.calls, expected);
    driver.calls.clear();
    driver.run(5s, 12s, true, false, true);
    ASSERT_EQ(driver.calls.size(), 4u);
    EXPECT_EQ(driver.calls[0].at, 5100ms);
    EXPECT_EQ(driver.calls[1].at - driver.calls[0].at, LONGEST_RETRY);

    // The SDK server comes up: ready is taken, the pause starts over for later failures.
    driver.calls.clear();
    driver.run(12s, 15s, true, true, true);
    ASSERT_FALSE(driver.calls.empty());
    EXPECT_EQ(driver.calls.front().call, SdkCall::Ready);
    EXPECT_EQ(of_kind(driver.calls, SdkCall::Ready).size(), 1u);

    // It goes away again: the next ping fails and is retried 100 ms later, then 200 ms...
    driver.calls.clear();
    driver.run(15s, 20s, true, false, true);
    const auto pings = of_kind(driver.calls, SdkCall::Health);
    ASSERT_GE(pings.size(), 3u);
    EXPECT_EQ(pings[1].at - pings[0].at, 100ms);
    EXPECT_EQ(pings[2].at - pings[1].at, 200ms);
}

TEST(SdkSchedule, AHungLoopGetsNoPingsAndTheyResumeWhenItTurns) {
    Driver driver;
    driver.run(0ms, 3s, true, true, true);
    const std::size_t before = driver.calls.size();
    driver.run(3s, 10s, true, true, false);
    EXPECT_EQ(driver.calls.size(), before) << "no ping while the loop does not turn";
    driver.run(10s, 10200ms, true, true, true);
    ASSERT_GT(driver.calls.size(), before);
    EXPECT_EQ(driver.calls.back().call, SdkCall::Health);
    EXPECT_LE(driver.calls.back().at - 10s, FIRST_RETRY) << "resumed at once";
}

TEST(SdkSchedule, PathsOfTheCalls) {
    EXPECT_EQ(path_of(SdkCall::Ready), "/ready");
    EXPECT_EQ(path_of(SdkCall::Health), "/health");
}

}  // namespace
}  // namespace dartem::agones
