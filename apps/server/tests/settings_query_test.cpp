/*
 * Runs read_settings on made-up environments and checks what it yields for the query port, the
 * Agones port and the days each list is kept. Each test walks a table of cases: it fills a new
 * FakeEnv, calls read_settings, then compares the resulting fields and the unusable list. That
 * list gets one entry for a refused value and stays empty otherwise, which tells a refused value
 * from an unset one although both leave the setting off or at its default.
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

using Words = std::vector<std::string_view>;

TEST(QuerySettingsFromTheEnvironment, OnTheGameHostWithItsOwnPort) {
    // Cases fill these fields in order, so one that leaves out the last ones expects the name
    // Dartem, port 7777 and no mirror. A new field put in the middle would shift the values given
    // below.
    struct Case {
        std::string name;
        Words arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::optional<std::string> bind_address;  // nothing: no query port
        std::string server_name = "Dartem";
        std::uint16_t game_port = 7777;
        bool mirror = false;
    };
    // The query address takes its host from DARTEM_MP_BIND and its port from DARTEM_QUERY_PORT:
    // [::]:7000 with 27015 gives [::]:27015, and 7000 becomes the game port. 65536 is one past the
    // largest 16-bit port.
    const std::vector<Case> cases = {
        {"unset", {}, {}, std::nullopt},
        {"blank", {}, {{"DARTEM_QUERY_PORT", "  "}}, std::nullopt},
        {"not a port", {}, {{"DARTEM_QUERY_PORT", "27015x"}}, std::nullopt},
        {"zero", {}, {{"DARTEM_QUERY_PORT", "0"}}, std::nullopt},
        {"too large", {}, {{"DARTEM_QUERY_PORT", "65536"}}, std::nullopt},
        {"default host", {}, {{"DARTEM_QUERY_PORT", " 27015 "}}, "127.0.0.1:27015"},
        {"game host and port argument",
         {"9000", "--mirror"},
         {{"DARTEM_QUERY_PORT", "27015"}, {"DARTEM_MP_BIND", "0.0.0.0"}},
         "0.0.0.0:27015",
         "Dartem",
         9000,
         true},
        {"game address with its own port",
         {},
         {{"DARTEM_QUERY_PORT", "27015"}, {"DARTEM_MP_BIND", "[::]:7000"}},
         "[::]:27015",
         "Dartem",
         7000},
        {"named",
         {},
         {{"DARTEM_QUERY_PORT", "27015"}, {"DARTEM_SERVER_NAME", " Wyspa #1 "}},
         "127.0.0.1:27015",
         "Wyspa #1"},
        {"blank name",
         {},
         {{"DARTEM_QUERY_PORT", "27015"}, {"DARTEM_SERVER_NAME", " "}},
         "127.0.0.1:27015",
         "Dartem"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        dartem::testing::FakeEnv env;
        for (const auto& [name, value] : test.environment)
            env.set(name, value);
        const Settings settings = read_settings(test.arguments, env);
        // A port that cannot be used stops the start.
        const bool refused =
            test.name == "not a port" || test.name == "zero" || test.name == "too large";
        // Unset and blank give no query port either, but expect no entry here. The refused cases
        // are picked by name, so renaming one or adding another means changing the condition
        // above.
        EXPECT_EQ(settings.unusable.size(), refused ? 1u : 0u);
        // ASSERT leaves the test on a mismatch, because the lines below dereference bind_address
        // and may do so only when it is set along with query.
        ASSERT_EQ(settings.query.has_value(), test.bind_address.has_value());
        if (!settings.query) continue;
        EXPECT_EQ(settings.query->bind_address, *test.bind_address);
        EXPECT_EQ(settings.query->identity.name, test.server_name);
        EXPECT_EQ(settings.query->identity.game_port, test.game_port);
        EXPECT_EQ(settings.query->identity.mirror, test.mirror);
        EXPECT_EQ(settings.query->identity.version, DARTEM_VERSION);
    }
}

TEST(AgonesSettingsFromTheEnvironment, OnlyAUsablePortTurnsItOn) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint16_t> port;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"x", std::nullopt},
        {"0", std::nullopt},          {"9358", 9358},     {" 59358 ", 59358},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.value.value_or("(unset)"));
        dartem::testing::FakeEnv env;
        env.set("AGONES_SDK_HTTP_PORT", test.value);
        const Settings settings = read_settings({}, env);
        // An empty optional compares unequal to any text, so the unset case expects no entry, like
        // the empty text; only x and 0 are refused.
        EXPECT_EQ(settings.unusable.size(), test.value == "x" || test.value == "0" ? 1u : 0u);
        ASSERT_EQ(settings.agones.has_value(), test.port.has_value());
        if (settings.agones) {
            EXPECT_EQ(settings.agones->sdk_http_port, *test.port);
        }
    }
}

// Each list's days: unset the default, a whole number up to the bound taken (0 for ever), and
// anything else said in the line the start stops with, the list's days left at their default.
TEST(RetentionSettingsFromTheEnvironment, AWholeNumberOfDaysOrTheLineThatStopsTheStart) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::uint32_t> days;  // nothing: unusable
    };
    // 36500 is the bound itself and 36501 the first number past it; 99999999999 does not even fit
    // in 32 bits. Unlike the ports above, an empty value and a blank before the number are
    // refused.
    const std::vector<Case> cases = {
        {"0", 0},
        {"7", 7},
        {"36500", 36500},
        {"36501", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {" 7", std::nullopt},
        {"7d", std::nullopt},
        {"99999999999", std::nullopt},
    };
    // The pointer to member names the Retention field that the variable sets, so one loop can
    // check all three lists.
    struct List {
        const char* variable;
        std::uint32_t store::Retention::*days;
    };
    const store::Retention defaults;
    for (const List list : {List{"DARTEM_EVENTS_KEEP_DAYS", &store::Retention::events_days},
                            List{"DARTEM_CHAT_KEEP_DAYS", &store::Retention::chat_days},
                            List{"DARTEM_AUDIT_KEEP_DAYS", &store::Retention::audit_days}}) {
        {
            SCOPED_TRACE(std::string(list.variable) + " unset");
            dartem::testing::FakeEnv env;
            const Settings settings = read_settings({}, env);
            EXPECT_EQ(settings.store.retention.*list.days, defaults.*list.days);
            EXPECT_EQ(settings.unusable, std::vector<std::string>{});
        }
        for (const Case& test : cases) {
            // The value is dereferenced unchecked, so each case must hold text; the unset variable
            // has its own block above.
            SCOPED_TRACE(std::string(list.variable) + "=" + *test.value);
            dartem::testing::FakeEnv env;
            env.set(list.variable, test.value);
            const Settings settings = read_settings({}, env);
            EXPECT_EQ(settings.store.retention.*list.days, test.days.value_or(defaults.*list.days));
            // The whole list is compared, so the wording matters as well as the number of entries.
            // The value is quoted as given, without trimming: " 7" keeps its blank in the message.
            const std::vector<std::string> unusable =
                test.days
                    ? std::vector<std::string>{}
                    : std::vector<std::string>{std::string(list.variable) + ": \"" + *test.value +
                                               "\" is not a number of days; expected a whole "
                                               "number from 0 (kept for ever) to 36500"};
            EXPECT_EQ(settings.unusable, unusable);
        }
    }
}

}  // namespace
}  // namespace dartem::app
