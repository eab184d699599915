/*
 * Plays scripted wall times through restart_step and compares the Polish line and the stop flag it
 * hands back with what each step expects. A table row is a sequence of runs over one
 * WarnedRestart, which carries what was already said from run to run, so the steps within a row
 * depend on their order while the rows are independent. The wording of the minutes is checked
 * apart, through minutes_text.
 */
#include "game/restart_warnings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dartem::game {
namespace {

using control::PlannedRestart;
using control::RestartKind;

TEST(RestartWarnings, MinutesAreCountedInPolish) {
    struct Case {
        std::int64_t minutes;
        std::string text;
    };
    // The noun follows the last two digits: 1 alone takes minutę, endings 2 to 4 take minuty
    // unless the last two digits are 12 to 14, and the rest take minut. So 22 and 122 give minuty,
    // while 21, 12 and 112 give minut.
    const std::vector<Case> cases = {
        {1, "1 minutę"},    {2, "2 minuty"},     {4, "4 minuty"},      {5, "5 minut"},
        {11, "11 minut"},   {12, "12 minut"},    {14, "14 minut"},     {15, "15 minut"},
        {21, "21 minut"},   {22, "22 minuty"},   {24, "24 minuty"},    {25, "25 minut"},
        {112, "112 minut"}, {122, "122 minuty"}, {1440, "1440 minut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        EXPECT_EQ(minutes_text(c.minutes), c.text);
    }
}

// One periodic run: the next restart it is handed at its wall time, and what it must say.
struct Step {
    // Empty when no restart is planned, which after a warning must bring the cancellation line.
    std::optional<PlannedRestart> next;
    std::int64_t now;
    std::string line;  // empty: nothing said
    // True on the run that first reaches the moment; a later run past it must return false again.
    bool stop = false;
};

// Each scenario on a driven wall clock, with warnings at 15, 5 and 1 minutes.
TEST(RestartWarnings, EachWarningOnceThenTheMomentAndTheStopOnce) {
    // With the moment at second 1000, the 15, 5 and 1 minute marks fall at 100, 700 and 940.
    const PlannedRestart update{1000, RestartKind::Asked, "aktualizacja", "ola"};
    const PlannedRestart nightly{1000, RestartKind::Scheduled, "", ""};
    const PlannedRestart later{5000, RestartKind::Asked, "aktualizacja", "ola"};
    const PlannedRestart sooner{800, RestartKind::Asked, "pilne", "ola"};
    // A day after the nightly moment, so at 710 no mark of its own is due and only the
    // cancellation can be said.
    const PlannedRestart tomorrow{1000 + 86400, RestartKind::Scheduled, "", ""};
    struct Scenario {
        const char* name;
        std::vector<Step> steps;
    };
    // Minutes left are rounded to the nearest: at 710 there are 290 seconds, said as 5 minutes,
    // and at 398 there are 602, said as 10. A first run at 820 has passed two marks but gives one
    // line with the real time left, 3 minutes. With the moment moved to 800, the 90 seconds left
    // at 710 are said as 2 minutes.
    const std::vector<Scenario> scenarios = {
        {"every warning time, then the moment",
         {{update, 40, ""},
          {update, 100, "Restart serwera za 15 minut: aktualizacja"},
          {update, 101, ""},
          {update, 699, ""},
          {update, 700, "Restart serwera za 5 minut: aktualizacja"},
          {update, 940, "Restart serwera za 1 minutę: aktualizacja"},
          {update, 999, ""},
          {update, 1000, "Restart serwera teraz: aktualizacja", true},
          {update, 1001, ""}}},
        {"runs that fall between the times say the minutes left, to the nearest",
         {{update, 110, "Restart serwera za 15 minut: aktualizacja"},
          {update, 710, "Restart serwera za 5 minut: aktualizacja"},
          {update, 950, "Restart serwera za 1 minutę: aktualizacja"},
          {update, 1003, "Restart serwera teraz: aktualizacja", true}}},
        {"asked inside a warning time: the first warning at once",
         {{update, 820, "Restart serwera za 3 minuty: aktualizacja"},
          {update, 900, ""},
          {update, 940, "Restart serwera za 1 minutę: aktualizacja"}}},
        {"asked ten minutes ahead, seen a second or two late by the loop's clock",
         {{update, 398, "Restart serwera za 10 minut: aktualizacja"}}},
        {"asked for now",
         {{update, 1000, "Restart serwera teraz: aktualizacja", true}, {update, 1000, ""}}},
        {"without a reason",
         {{nightly, 700, "Restart serwera za 5 minut"},
          {nightly, 1000, "Restart serwera teraz", true}}},
        {"cancelled after a warning",
         {{update, 700, "Restart serwera za 5 minut: aktualizacja"},
          {std::nullopt, 710, "Restart serwera odwołany"},
          {std::nullopt, 720, ""}}},
        {"cancelled before any warning: nothing to call off",
         {{update, 40, ""}, {std::nullopt, 50, ""}}},
        {"skipped after a warning: the next one is far off",
         {{nightly, 700, "Restart serwera za 5 minut"},
          {tomorrow, 710, "Restart serwera odwołany"}}},
        {"moved later after a warning",
         {{update, 700, "Restart serwera za 5 minut: aktualizacja"},
          {later, 710, "Restart serwera odwołany"},
          {later, 5000 - 900, "Restart serwera za 15 minut: aktualizacja"}}},
        {"moved sooner: the new time is said, not a cancellation",
         {{update, 700, "Restart serwera za 5 minut: aktualizacja"},
          {sooner, 710, "Restart serwera za 2 minuty: pilne"},
          {sooner, 800, "Restart serwera teraz: pilne", true}}},
        {"after the moment the next restart is no cancellation",
         {{nightly, 1000, "Restart serwera teraz", true}, {tomorrow, 1001, ""}}},
    };
    const std::vector<std::uint32_t> warnings = {15, 5, 1};
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        WarnedRestart warned;
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.now);
            const RestartStep said = restart_step(warnings, step.next, warned, step.now);
            EXPECT_EQ(said.line.value_or(""), step.line);
            EXPECT_EQ(said.stop, step.stop);
        }
    }
}

// The operator's times in any order; only the moment for none.
TEST(RestartWarnings, TheOperatorsWarningTimes) {
    // An empty reason leaves the colon off the line, here as for a scheduled restart.
    const PlannedRestart update{10000, RestartKind::Asked, "", "ola"};
    struct Case {
        const char* name;
        std::vector<std::uint32_t> warnings;
        std::vector<Step> steps;
    };
    // Ten minutes before 10000 is 9400, so 9300 stays silent, and a 2 listed before 30 must not
    // hide the mark at 8200. An empty list still gives the line and the stop at the moment itself.
    const std::vector<Case> cases = {
        {"one time", {10}, {{update, 9300, ""}, {update, 9400, "Restart serwera za 10 minut"}}},
        {"unsorted",
         {2, 30},
         {{update, 10000 - 1800, "Restart serwera za 30 minut"},
          {update, 10000 - 120, "Restart serwera za 2 minuty"}}},
        {"none but the moment",
         {},
         {{update, 100, ""}, {update, 9999, ""}, {update, 10000, "Restart serwera teraz", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WarnedRestart warned;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.now);
            const RestartStep said = restart_step(c.warnings, step.next, warned, step.now);
            EXPECT_EQ(said.line.value_or(""), step.line);
            EXPECT_EQ(said.stop, step.stop);
        }
    }
}

}  // namespace
}  // namespace dartem::game
