/*
 * Checks how the panel's bind address is put together from the environment and the game port, what
 * the control state holds at the start, and which texts are taken as an amplification limit. The
 * first and last tests are tables: each row fills a fresh fake environment, so no row sees
 * another's variables, and a trace names the row that fails.
 */
#include "app/control_and_listeners.hpp"

#include "app/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "game_fixture.hpp"

namespace dartem::app {
namespace {

TEST(ControlAndListeners, ThePanelAddressComesFromItsVariablesOrTheGamePort) {
    // An optional left empty stands for a variable that is not set, which is a different case from
    // one set to blank text such as " ".
    struct Case {
        std::string name;
        std::uint16_t game_port;
        std::optional<std::string> mp_port, port, mp_bind, bind;
        std::string expected;
    };
    const std::nullopt_t none = std::nullopt;
    // With no usable port variable the panel gets the game port plus one, capped: 7777 gives 7778
    // and 65535 stays 65535. Only a blank first variable hands over to the second: " " with "9001"
    // gives 9001, while "-1" with "9001" goes straight to the default 7778.
    const std::vector<Case> cases = {
        {"defaults", 7777, none, none, none, none, "127.0.0.1:7778"},
        {"saturates at 65535", 65535, none, none, none, none, "127.0.0.1:65535"},
        {"port 0 gives 1", 0, none, none, none, none, "127.0.0.1:1"},
        {"first port variable", 7777, " 9000 ", "9001", none, none, "127.0.0.1:9000"},
        {"plus sign", 7777, "+9000", none, none, none, "127.0.0.1:9000"},
        {"unusable first does not fall back", 7777, "-1", "9001", none, none, "127.0.0.1:7778"},
        {"too large", 7777, "70000", none, none, none, "127.0.0.1:7778"},
        {"blank first lets the second decide", 7777, " ", "9001", none, none, "127.0.0.1:9001"},
        {"zero is a port", 7777, "0", none, none, none, "127.0.0.1:0"},
        {"bind host", 7777, none, none, "0.0.0.0", none, "0.0.0.0:7778"},
        {"second bind variable", 7777, none, none, none, "localhost", "localhost:7778"},
        {"bind text with a port is verbatim", 7777, "9000", none, none, "0.0.0.0:9999",
         "0.0.0.0:9999"},
        {"bare IPv6 takes the port", 7777, none, none, "::1", none, "[::1]:7778"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        dartem::testing::FakeEnv env;
        env.set("DARTEM_MP_WEB_PORT", test.mp_port);
        env.set("DARTEM_WEB_PORT", test.port);
        env.set("DARTEM_MP_WEB_BIND", test.mp_bind);
        env.set("DARTEM_WEB_BIND", test.bind);
        EXPECT_EQ(web_bind_address(web_port(test.game_port, env), env), test.expected);
    }
}

TEST(ControlAndListeners, TheControlStateStartsWithItsDefaults) {
    // Both values are tried so that a flag fixed inside the function could not pass.
    for (const bool mirror : {false, true}) {
        SCOPED_TRACE(mirror);
        const control::ControlState state = initial_control_state("0.0.0.0:9000", mirror);
        EXPECT_EQ(state.bind_addr, "0.0.0.0:9000");
        EXPECT_EQ(state.mirror, mirror);
        EXPECT_EQ(state.world_hour, 12);
        EXPECT_EQ(state.world_minute, 0);
        EXPECT_EQ(state.world_weather, 0u);
        EXPECT_TRUE(state.players.empty());
        EXPECT_TRUE(state.pending_requests.empty());
        EXPECT_EQ(state.ghost.offset_x, 4.0f);
        EXPECT_EQ(state.ghost.offset_y, 4.0f);
        EXPECT_EQ(state.ghost.offset_z, 0.0f);
        EXPECT_EQ(state.ghost.anim_mode, "follow");
        EXPECT_FALSE(state.ghost.veh_hash.has_value());
    }
}

TEST(Settings, TheAmplificationLimitIsAWholeNumberFromOneToAThousand) {
    // 1 and 1000 are the outermost values taken, 0 and 1001 the nearest ones refused. A leading
    // space is let through, a trailing letter is not, and 99999999999 would not even fit in 32
    // bits.
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint32_t>>> cases = {
        {std::nullopt, std::nullopt},
        {"32", 32},
        {"1", 1},
        {"1000", 1000},
        {"0", std::nullopt},
        {"1001", std::nullopt},
        {"-4", std::nullopt},
        {" 32", 32},
        {"32x", std::nullopt},
        {"", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text.value_or("(unset)"));
        dartem::testing::FakeEnv env;
        env.set("DARTEM_MAX_AMPLIFICATION", text);
        const Settings settings = read_settings({}, env);
        // Unset, empty and refused texts all leave the limit without a value, so this check alone
        // cannot tell them apart.
        EXPECT_EQ(settings.game.max_amplification, expected);
        // A set value not taken stops the start; blank counts as unset.
        EXPECT_EQ(settings.unusable.empty(), expected || !text || text->empty());
    }
}

}  // namespace
}  // namespace dartem::app
