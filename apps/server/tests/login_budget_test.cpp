/*
 * Runs the login budget through timed scripts of failures, lock-out checks and report requests,
 * with the time passed in, so nothing sleeps or reads a clock. Small builders make lists of steps,
 * joined strings them into one script, and run plays it against a new budget whose state carries
 * from step to step. The scripts fix the limits for an address and for its network, and when
 * failures are reported. The last test calls the budget directly to fill its tables.
 */
#include "webpanel/login_budget.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::webpanel {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

sys::IpAddress ip(const std::string& text) {
    return records::parse_ip(text).value();
}

enum class Kind { Fail, Check, Reports };

// At `ms` after the start: a failed login from `address`, or what locked_for says for it, or what
// take_reports gives.
struct Step {
    std::int64_t ms;
    Kind kind;
    std::string address;
    // Used by Check steps; nullopt there means the address must be free.
    std::optional<std::int64_t> locked_seconds = std::nullopt;
    // Used by Reports steps; the order of the pairs counts, as whole vectors are compared.
    std::vector<std::pair<std::string, std::uint32_t>> reports = {};
};

// `count` failed logins from `address`, one a millisecond from `ms` on.
std::vector<Step> failures(std::int64_t ms, const std::string& address, int count) {
    std::vector<Step> steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({ms + i, Kind::Fail, address});
    return steps;
}

// One failed login from each of `first`..`last` (the last octet), `ms` apart from `at` on.
std::vector<Step> one_each(std::int64_t at, const std::string& prefix, int first, int last) {
    // Both ends are included and neighbours are one millisecond apart: octets 1 to 29 from 0 fall
    // at 0 to 28 ms, so a following batch can start at 29.
    std::vector<Step> steps;
    for (int i = first; i <= last; ++i)
        steps.push_back({at + (i - first), Kind::Fail, prefix + std::to_string(i)});
    return steps;
}

// Appends the parts as given and does not sort them, so they have to be passed in order of time.
std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Step check(std::int64_t ms, std::string address, std::optional<std::int64_t> locked) {
    return {ms, Kind::Check, std::move(address), locked};
}

Step reports(std::int64_t ms, std::vector<std::pair<std::string, std::uint32_t>> expected) {
    return {ms, Kind::Reports, "", std::nullopt, std::move(expected)};
}

struct Script {
    const char* what;
    std::vector<Step> steps;
};

// Uses one budget for the whole script, so each step sees what the earlier ones left behind.
void run(const Script& script) {
    SCOPED_TRACE(script.what);
    LoginBudget budget;
    const control::TimePoint start{seconds(1000)};
    for (const Step& step : script.steps) {
        const control::TimePoint now = start + milliseconds(step.ms);
        SCOPED_TRACE("at " + std::to_string(step.ms) + " ms, " + step.address);
        switch (step.kind) {
            case Kind::Fail:
                budget.count_failure(ip(step.address), now);
                break;
            case Kind::Check: {
                const auto left = budget.locked_for(ip(step.address), now);
                // Turns the time left into a plain count of seconds, keeping nullopt for a free
                // address, so that both sides compare as optionals.
                EXPECT_EQ(left ? std::optional(left->count()) : std::nullopt, step.locked_seconds);
                break;
            }
            case Kind::Reports: {
                std::vector<std::pair<std::string, std::uint32_t>> got;
                for (const FailedLogins& report : budget.take_reports(now))
                    got.emplace_back(sys::to_text(report.address), report.count);
                EXPECT_EQ(got, step.reports);
                break;
            }
        }
    }
}

// Ten failures within 60 s lock an address. With the tenth at 9 ms the lock ends at 60'009: at 509
// there are 59.5 s left, given as 60; at 59'008 there are 1.001 s, given as 2; at 60'009 it is
// free. The window runs from the first failure, so one at 0 and nine from 59'990 still make ten,
// while nine at 0 and nine from 60'000 do not.
TEST(LoginBudget, LockOutsAndTheSecondsLeft) {
    const std::string a = "127.0.0.9";
    // Thirty failures lock a whole network. In the last case 10 from one address and 20 from its
    // neighbours reach thirty at 30'019, so the network is locked until 90'019 and 30.009 s are
    // left at 60'010, given as 31. Failures during a lock-out count for neither: 10 and then 20
    // from the same address would also make thirty, yet it is free at 60'009.
    const Script scripts[] = {
        {"nine failures in a minute leave the address free",
         joined({failures(0, a, 9), {check(9, a, std::nullopt)}})},
        {"the tenth locks it out for a minute, rounded up to whole seconds",
         joined({failures(0, a, 10),
                 {check(9, a, 60), check(509, a, 60), check(59'008, a, 2), check(59'009, a, 1),
                  check(59'010, a, 1), check(60'009, a, std::nullopt)}})},
        {"failures a window apart do not add up",
         joined({failures(0, a, 9), failures(60'000, a, 9), {check(60'009, a, std::nullopt)}})},
        {"the window starts at the first failure",
         joined({failures(0, a, 1), failures(59'990, a, 9), {check(59'999, a, 60)}})},
        {"failures while locked out do not lengthen it",
         joined({failures(0, a, 10), failures(30'000, a, 20), {check(60'009, a, std::nullopt)}})},
        {"after its lock-out the address has its whole budget again",
         joined({failures(0, a, 10),
                 failures(60'009, a, 9),
                 {check(60'020, a, std::nullopt)},
                 failures(60'030, a, 1),
                 {check(60'030, a, 60)}})},
        {"one address's lock-out spares its neighbour",
         joined({failures(0, a, 10), {check(10, "127.0.0.10", std::nullopt)}})},
        {"an IPv4-mapped address is its IPv4 one",
         joined({failures(0, "::ffff:" + a, 10), {check(10, a, 60)}})},
        {"thirty from one /24 lock out all of it, not the next /24",
         joined({one_each(0, "127.0.0.", 1, 29),
                 {check(29, "127.0.0.200", std::nullopt)},
                 one_each(29, "127.0.0.", 30, 30),
                 {check(30, "127.0.0.200", 60), check(30, "127.0.0.1", 60),
                  check(30, "127.0.1.1", std::nullopt)}})},
        {"thirty from one /64 lock out all of it, not the next /64",
         joined({one_each(0, "2001:db8::", 1, 30),
                 {check(30, "2001:db8::ffff", 60), check(30, "2001:db8:0:1::1", std::nullopt)}})},
        {"the later of the address's and the network's lock-outs",
         joined({failures(0, a, 10),
                 one_each(30'000, "127.0.0.", 100, 119),
                 {check(60'010, a, 31), check(60'010, "127.0.0.250", 31),
                  check(90'019, a, std::nullopt)}})},
    };
    for (const Script& script : scripts)
        run(script);
}

TEST(LoginBudget, OneReportPerAddressAndWindow) {
    const std::string a = "127.0.0.9";
    const std::string b = "127.0.0.77";
    // A window opened at 0 ends at 60'000, so its 3 failures are reported then and not at 59'999.
    // In the last case 9 + 9 + 9 + 3 = 30 locks the network at 29 ms while each address stays
    // below ten, so nothing is reported at once. The last of the four windows opened at 27 and
    // ends at 60'027, which is why 60'030 gives all four.
    const Script scripts[] = {
        {"the failure that spends the budget is reported at once, and only once",
         joined({failures(0, a, 9),
                 {reports(8, {})},
                 failures(9, a, 1),
                 {reports(9, {{a, 10}})},
                 failures(20, a, 5),
                 {reports(100, {}), reports(61'000, {})}})},
        {"a window with fewer failures is reported when it ends",
         joined({failures(0, a, 3),
                 {reports(59'999, {}), reports(60'000, {{a, 3}})},
                 {reports(200'000, {})}})},
        {"each address its own report",
         joined({failures(0, b, 2),
                 failures(10, a, 10),
                 {reports(19, {{a, 10}}), reports(60'000, {{b, 2}})}})},
        {"a repeat offender is reported again for its next window",
         joined({failures(0, a, 10),
                 {reports(9, {{a, 10}})},
                 failures(60'009, a, 10),
                 {reports(60'018, {{a, 10}})}})},
        {"addresses locked out by their network are each reported when their window ends",
         joined({failures(0, b, 9),
                 failures(9, "127.0.0.78", 9),
                 failures(18, "127.0.0.79", 9),
                 failures(27, a, 3),
                 {check(30, "127.0.0.200", 60), reports(30, {}), reports(59'999, {}),
                  reports(60'030, {{b, 9}, {"127.0.0.78", 9}, {"127.0.0.79", 9}, {a, 3}})}})},
    };
    for (const Script& script : scripts)
        run(script);
}

TEST(LoginBudget, HoldsAtMostItsBoundAndReportsWhatItForgetsForRoom) {
    LoginBudget budget;
    const control::TimePoint now{seconds(1000)};
    const std::size_t extra = 5;
    // Each address in a /24 of its own, so both tables fill.
    const auto address = [](std::size_t i) {
        // Splits i over the second and third octets, so i = 300 gives 10.1.44.1. The networks are
        // distinct as long as i is below 65'536.
        return sys::IpAddress{
            sys::IpFamily::V4,
            {10, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xFF), 1}};
    };
    // Every failure falls at the same moment, so no window has ended and the entries have to go by
    // order of arrival.
    for (std::size_t i = 0; i < MAX_BUDGET_ADDRESSES + extra; ++i)
        budget.count_failure(address(i), now);
    EXPECT_EQ(budget.addresses_held(), MAX_BUDGET_ADDRESSES);
    EXPECT_EQ(budget.networks_held(), MAX_BUDGET_NETWORKS);
    // The first five addresses made room for the last five. Their single failures are reported
    // although their windows are still open, so that forgetting an address loses no count.
    std::vector<FailedLogins> expected;
    for (std::size_t i = 0; i < extra; ++i)
        expected.push_back({address(i), 1});
    EXPECT_EQ(budget.take_reports(now), expected);
    // The newest are still counted: nine more spend the last one's budget.
    const sys::IpAddress newest = address(MAX_BUDGET_ADDRESSES + extra - 1);
    // One failure from the fill and these nine make ten, and the lock starts at the same moment,
    // so the full 60 seconds are left.
    for (int i = 0; i < 9; ++i)
        budget.count_failure(newest, now);
    EXPECT_EQ(budget.locked_for(newest, now), seconds(60));
}

}  // namespace
}  // namespace dartem::webpanel
