/*
 * Checks how two environment variables become the daily restart times and the warning minutes.
 * Each row puts one value in a fresh fake environment, reads all settings from it, and compares
 * both the parsed list and the list of complaints. A refused value does not throw: it shows up as
 * a message in settings.unusable, and the setting keeps its default.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/settings.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

// Pads both parts to two digits, so an accepted "4:05" is expected as "04:05"; an empty list gives
// an empty string.
std::string times_text(const std::vector<control::DailyTime>& times) {
    std::string text;
    for (const control::DailyTime& time : times)
        text += fmt::format("{}{:02}:{:02}", text.empty() ? "" : ",", time.hour, time.minute);
    return text;
}

std::string minutes_text(const std::vector<std::uint32_t>& minutes) {
    return fmt::format("{}", fmt::join(minutes, ","));
}

// DARTEM_RESTART_AT: times of day, comma-separated; unset or blank schedules nothing; anything
// else stops the start with an "Error:" line's text.
TEST(RestartSettings, DailyTimesAreReadOrRefused) {
    struct Case {
        // No value means the variable is unset, which is a different input from a variable set to
        // empty text, though both schedule nothing.
        std::optional<std::string> value;
        std::string times;
        bool refused;
    };
    // The hour may have one or two digits, but the minute needs two. Spaces around an item are
    // ignored, and the order given is kept, not sorted. One bad item refuses the whole value:
    // "04:00," leaves no times at all, not just 04:00.
    const std::vector<Case> cases = {
        {std::nullopt, "", false},
        {"04:00", "04:00", false},
        {"4:05", "04:05", false},
        {"00:00,23:59", "00:00,23:59", false},
        {" 16:30 , 04:00 ", "16:30,04:00", false},
        {"24:00", "", true},
        {"04:60", "", true},
        {"04:0", "", true},
        {"004:00", "", true},
        {"0400", "", true},
        {"04:00,", "", true},
        {"", "", false},
        {"  ", "", false},
        {"4 am", "", true},
        {"-1:00", "", true},
        {"+4:00", "", true},
        {"04:00;05:00", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        testing::FakeEnv env;
        env.set("DARTEM_RESTART_AT", c.value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(times_text(settings.game.restart_at), c.times);
        // The message quotes the value as it was given, spaces included. Reading *c.value is fine
        // because every refused row has one.
        const std::vector<std::string> unusable =
            c.refused ? std::vector<std::string>{fmt::format(
                            "DARTEM_RESTART_AT: \"{}\" is not a list of times of day; expected "
                            "HH:MM on the host's clock, several separated by commas (04:00,16:30)",
                            *c.value)}
                      : std::vector<std::string>{};
        // Compares the whole list, so an accepted value must leave no complaint, and a refused one
        // exactly one.
        EXPECT_EQ(settings.unusable, unusable);
    }
}

// DARTEM_RESTART_WARNINGS: whole minutes from 1 to 1440, comma-separated; unset: 15, 5 and 1.
TEST(RestartSettings, WarningTimesAreReadOrRefused) {
    struct Case {
        std::optional<std::string> value;
        std::string minutes;
        bool refused;
    };
    // A refused value falls back to 15,5,1, the same as an unset or blank one, so only the
    // complaint tells them apart. 4294967297 is 2^32 + 1 and would become 1, a valid minute, if it
    // were cut to 32 bits before the range check.
    const std::vector<Case> cases = {
        {std::nullopt, "15,5,1", false}, {"10", "10", false},     {"30, 10 ,1", "30,10,1", false},
        {"1440", "1440", false},         {"0", "15,5,1", true},   {"1441", "15,5,1", true},
        {"5,", "15,5,1", true},          {"", "15,5,1", false},   {" ", "15,5,1", false},
        {"five", "15,5,1", true},        {"1.5", "15,5,1", true}, {"-1", "15,5,1", true},
        {"4294967297", "15,5,1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        testing::FakeEnv env;
        env.set("DARTEM_RESTART_WARNINGS", c.value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(minutes_text(settings.game.restart_warnings), c.minutes);
        const std::vector<std::string> unusable =
            c.refused ? std::vector<std::string>{fmt::format(
                            "DARTEM_RESTART_WARNINGS: \"{}\" is not a list of minutes; expected "
                            "whole numbers of minutes from 1 to 1440, separated by commas "
                            "(15,5,1)",
                            *c.value)}
                      : std::vector<std::string>{};
        EXPECT_EQ(settings.unusable, unusable);
    }
}

}  // namespace
}  // namespace dartem::app
