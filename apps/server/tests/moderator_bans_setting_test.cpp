/*
 * Checks how read_settings turns one environment variable into the hourly limit on moderators'
 * bans. Each case sets the variable in a fake environment and compares both the resulting number
 * and the complete list of complaints, so a good value must also leave that list empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

// DARTEM_MODERATOR_BANS_PER_HOUR: a whole number from 1 to the ban list's cap, or unset for the
// default; anything else is an "Error:" line's text, and the default is kept.
TEST(ModeratorBansPerHour, ReadsAWholeNumberInRangeAndRefusesAnythingElse) {
    struct Case {
        std::optional<std::string> value;
        std::uint32_t per_hour;
        std::vector<std::string> unusable;
    };
    // The complaint quotes the value as it was given.
    const auto refused = [](std::string_view text) {
        return std::vector<std::string>{
            "DARTEM_MODERATOR_BANS_PER_HOUR: \"" + std::string(text) +
            "\" is not a number of bans; expected a whole number from 1 to 10000"};
    };
    // Covers both ends of the range and their neighbours. Spaces around a number are accepted, and
    // a blank value counts as unset. 4294967297 is 2^32 + 1: cut to 32 bits it would become 1 and
    // pass as valid.
    const std::vector<Case> cases = {
        {std::nullopt, 100, {}},
        {"  ", 100, {}},
        {"1", 1, {}},
        {" 250 ", 250, {}},
        {"10000", 10000, {}},
        {"0", 100, refused("0")},
        {"10001", 100, refused("10001")},
        {"-5", 100, refused("-5")},
        {"+5", 100, refused("+5")},
        {"5 per hour", 100, refused("5 per hour")},
        {"4294967297", 100, refused("4294967297")},
        {"1e3", 100, refused("1e3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        testing::FakeEnv env;
        env.set("DARTEM_MODERATOR_BANS_PER_HOUR", c.value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.panel.moderator_bans_per_hour, c.per_hour);
        EXPECT_EQ(settings.unusable, c.unusable);
    }
}

}  // namespace
}  // namespace dartem::app
