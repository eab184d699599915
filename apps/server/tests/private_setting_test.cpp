#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"
#include "fake_env.hpp"

namespace dartem::app {
namespace {

// DARTEM_PRIVATE: "1" on, "0" off, unset or blank off, white space around it dropped as for every
// setting; anything else is an "Error:" line's text, and the server stays open, as it never starts
// with one.
TEST(PrivateSetting, ReadsExactlyOneOrZeroAndRefusesAnythingElse) {
    struct Case {
        std::optional<std::string> value;
        bool private_server;
        std::vector<std::string> unusable;
    };
    const auto refused = [](std::string_view text) {
        return std::vector<std::string>{"DARTEM_PRIVATE: \"" + std::string(text) +
                                        "\" is not a switch; expected 1 (only the allowed players "
                                        "join) or 0"};
    };
    const std::vector<Case> cases = {
        {std::nullopt, false, {}},
        {"1", true, {}},
        {"0", false, {}},
        {"", false, {}},
        {" 1", true, {}},
        {"1 ", true, {}},
        {" 2 ", false, refused("2")},
        {"01", false, refused("01")},
        {"2", false, refused("2")},
        {"true", false, refused("true")},
        {"yes", false, refused("yes")},
        {"on", false, refused("on")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.value_or("unset"));
        testing::FakeEnv env;
        env.set("DARTEM_PRIVATE", c.value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.game.private_server, c.private_server);
        EXPECT_EQ(settings.unusable, c.unusable);
    }
}

}  // namespace
}  // namespace dartem::app
