/*
 * Checks how the next restart is chosen, first among the daily times alone and then between those
 * and an asked restart. The functions under test get the current time and the zone as arguments,
 * so the tables can put them at any date without touching the host's clock. Rows are written as
 * UTC text, turned into Unix seconds on the way in and back into text for the comparison. Daily
 * times are local to the zone of their row, so they often differ from the expected UTC hour.
 */
#include "control/restart.hpp"

#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dartem::control {
namespace {

// "2027-03-28 01:00" in UTC as Unix seconds.
std::int64_t utc(const char* text) {
    // Zeroed first, because strptime sets just the fields it reads from the text.
    tm parts{};
    // EXPECT and not ASSERT, since a function that returns a value can't use ASSERT; a text that
    // doesn't match is reported and the conversion carries on. The format needs the seconds too.
    EXPECT_NE(strptime(text, "%Y-%m-%d %H:%M:%S", &parts), nullptr) << text;
    // timegm takes the fields as UTC, where mktime would apply the host's own zone.
    return timegm(&parts);
}

// Gives "none" for no restart, so a row of the table can expect that in the same text column, and
// a mismatch prints as a readable date.
std::string utc_text(const std::optional<std::int64_t>& unix_seconds) {
    if (!unix_seconds) return "none";
    const time_t time = static_cast<time_t>(*unix_seconds);
    tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

std::int64_t greenwich(std::int64_t) {
    return 0;
}
// Central Europe in 2027: an hour ahead, two from 01:00 UTC on the last Sunday of March to 01:00
// UTC on the last Sunday of October (the tz database's Europe/Warsaw for that year).
std::int64_t warsaw_2027(std::int64_t at) {
    // The argument is a moment in UTC, not local time. The range is half open: at 01:00 UTC in
    // March the offset is already 7200, and at 01:00 UTC in October it is already back to 3600.
    return at >= 1806195600 && at < 1824944400 ? 7200 : 3600;
}
// Behind UTC, so the local date can still be yesterday's: 23:00 on 9 January there is 04:00 UTC on
// the 10th.
std::int64_t new_york_winter(std::int64_t) {
    return -5 * 3600;
}
// Fourteen hours ahead, so the local date can already be tomorrow's: 00:30 on 11 January there is
// 10:30 UTC on the 10th.
std::int64_t line_islands(std::int64_t) {
    return 14 * 3600;
}

// The next daily restart strictly after a time, on the host's clock, across a change of the clock
// and past the skipped ones.
TEST(RestartSchedule, TheNextDailyTimeOnTheHostsClock) {
    struct Case {
        const char* name;
        // Needs no order: the row with 16:30 before 4:00 must still find the nearest time.
        std::vector<DailyTime> daily;
        UtcOffsetAt zone;
        const char* after;
        // Inclusive: skipping through 04:00 rules out the restart at exactly 04:00 and leads to
        // the next day's. A moment already past has no effect.
        const char* skipped_through;  // nothing skipped: the epoch
        std::string next;             // in UTC
    };
    // The hard rows are the two clock changes. In March 02:30 does not exist; taken with the
    // offset before the change it is 01:30 UTC, when the clock shows 03:30. In October 02:30 comes
    // at 00:30 UTC and again at 01:30 UTC. The first is used, and searching on from it gives 01:30
    // UTC on 1 November, so the restart does not run twice that night.
    const std::vector<Case> cases = {
        {"later today", {{4, 0}}, greenwich, "2027-01-10 03:00:00", nullptr, "2027-01-10 04:00:00"},
        {"at the time itself: tomorrow",
         {{4, 0}},
         greenwich,
         "2027-01-10 04:00:00",
         nullptr,
         "2027-01-11 04:00:00"},
        {"just past it: tomorrow",
         {{4, 0}},
         greenwich,
         "2027-01-10 04:00:01",
         nullptr,
         "2027-01-11 04:00:00"},
        {"midnight", {{0, 0}}, greenwich, "2027-01-10 23:59:59", nullptr, "2027-01-11 00:00:00"},
        {"several: the nearer",
         {{4, 0}, {16, 30}},
         greenwich,
         "2027-01-10 05:00:00",
         nullptr,
         "2027-01-10 16:30:00"},
        {"several in any order",
         {{16, 30}, {4, 0}},
         greenwich,
         "2027-01-10 17:00:00",
         nullptr,
         "2027-01-11 04:00:00"},
        {"year's end", {{4, 0}}, greenwich, "2027-12-31 05:00:00", nullptr, "2028-01-01 04:00:00"},
        {"winter time",
         {{4, 0}},
         warsaw_2027,
         "2027-01-10 02:00:00",
         nullptr,
         "2027-01-10 03:00:00"},
        {"summer time",
         {{4, 0}},
         warsaw_2027,
         "2027-06-10 01:00:00",
         nullptr,
         "2027-06-10 02:00:00"},
        {"the clock goes forward that night",
         {{4, 0}},
         warsaw_2027,
         "2027-03-27 23:00:00",
         nullptr,
         "2027-03-28 02:00:00"},
        {"before the change that night",
         {{1, 30}},
         warsaw_2027,
         "2027-03-27 23:00:00",
         nullptr,
         "2027-03-28 00:30:00"},
        {"a time the clock skips comes as long after the change",
         {{2, 30}},
         warsaw_2027,
         "2027-03-27 23:00:00",
         nullptr,
         "2027-03-28 01:30:00"},
        {"the day after the skipped time",
         {{2, 30}},
         warsaw_2027,
         "2027-03-28 01:30:00",
         nullptr,
         "2027-03-29 00:30:00"},
        {"a time the clock shows twice: its first showing",
         {{2, 30}},
         warsaw_2027,
         "2027-10-30 22:00:00",
         nullptr,
         "2027-10-31 00:30:00"},
        {"and not its second, once carried out",
         {{2, 30}},
         warsaw_2027,
         "2027-10-31 00:30:00",
         nullptr,
         "2027-11-01 01:30:00"},
        {"the clock goes back that night",
         {{4, 0}},
         warsaw_2027,
         "2027-10-30 22:00:00",
         nullptr,
         "2027-10-31 03:00:00"},
        {"west of Greenwich, local yesterday",
         {{23, 0}},
         new_york_winter,
         "2027-01-10 03:00:00",
         nullptr,
         "2027-01-10 04:00:00"},
        {"west of Greenwich, local today",
         {{4, 0}},
         new_york_winter,
         "2027-01-10 03:00:00",
         nullptr,
         "2027-01-10 09:00:00"},
        {"far east, local tomorrow already",
         {{0, 30}},
         line_islands,
         "2027-01-10 09:00:00",
         nullptr,
         "2027-01-10 10:30:00"},
        {"the next skipped",
         {{4, 0}},
         greenwich,
         "2027-01-10 03:00:00",
         "2027-01-10 04:00:00",
         "2027-01-11 04:00:00"},
        {"two skipped",
         {{4, 0}},
         greenwich,
         "2027-01-10 03:00:00",
         "2027-01-11 04:00:00",
         "2027-01-12 04:00:00"},
        {"one of several skipped",
         {{4, 0}, {16, 30}},
         greenwich,
         "2027-01-10 03:00:00",
         "2027-01-10 04:00:00",
         "2027-01-10 16:30:00"},
        {"a skip in the past holds nothing",
         {{4, 0}},
         greenwich,
         "2027-01-10 03:00:00",
         "2027-01-09 04:00:00",
         "2027-01-10 04:00:00"},
        {"no daily times", {}, greenwich, "2027-01-10 03:00:00", nullptr, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero lies before every date in the table, so it skips nothing.
        const std::int64_t skipped = c.skipped_through ? utc(c.skipped_through) : 0;
        EXPECT_EQ(utc_text(next_scheduled_restart(c.daily, c.zone, utc(c.after), skipped)), c.next);
    }
}

// The asked restart comes first when it is no later than the scheduled one, whenever it is; the
// scheduled one otherwise.
TEST(RestartSchedule, TheNextRestartIsTheAskedOneUnlessTheScheduledOneComesFirst) {
    const std::int64_t now = utc("2027-01-10 03:00:00");
    const std::int64_t four = utc("2027-01-10 04:00:00");
    struct Case {
        const char* name;
        std::vector<DailyTime> daily;
        std::optional<AskedRestart> asked;
        std::optional<PlannedRestart> next;
    };
    // The rows at four and four + 1 mark the border: at equal times the asked restart wins, and
    // one second later the scheduled one does. An asked restart in the past is still returned,
    // with its own time, whereas the daily search looks only after now; otherwise a restart whose
    // moment passed between two looks would be lost. A scheduled restart carries no reason and no
    // name.
    const std::vector<Case> cases = {
        {"nothing", {}, std::nullopt, std::nullopt},
        {"scheduled alone",
         {{4, 0}},
         std::nullopt,
         PlannedRestart{four, RestartKind::Scheduled, {}, {}}},
        {"asked alone",
         {},
         AskedRestart{now + 60, "update", "ola"},
         PlannedRestart{now + 60, RestartKind::Asked, "update", "ola"}},
        {"asked before the scheduled",
         {{4, 0}},
         AskedRestart{now + 60, "update", "ola"},
         PlannedRestart{now + 60, RestartKind::Asked, "update", "ola"}},
        {"asked at the scheduled time",
         {{4, 0}},
         AskedRestart{four, "update", "ola"},
         PlannedRestart{four, RestartKind::Asked, "update", "ola"}},
        {"asked after the scheduled",
         {{4, 0}},
         AskedRestart{four + 1, "update", "ola"},
         PlannedRestart{four, RestartKind::Scheduled, {}, {}}},
        {"asked in the past, its moment come",
         {{4, 0}},
         AskedRestart{now - 5, "", "ola"},
         PlannedRestart{now - 5, RestartKind::Asked, "", "ola"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The final 0 is the skipped-through time, so no daily restart is held back here.
        const RestartState state{c.daily, greenwich, c.asked, 0};
        const auto next = next_restart(state, now);
        EXPECT_EQ(next.has_value(), c.next.has_value());
        // The fields are compared only when both sides hold a restart, as reading an empty
        // optional is undefined; a difference in presence was reported just above.
        if (next && c.next) {
            EXPECT_EQ(utc_text(next->at), utc_text(c.next->at));
            EXPECT_EQ(restart_kind_name(next->kind), restart_kind_name(c.next->kind));
            EXPECT_EQ(next->reason, c.next->reason);
            EXPECT_EQ(next->by, c.next->by);
        }
    }
}

}  // namespace
}  // namespace dartem::control
