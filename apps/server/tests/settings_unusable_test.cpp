// Every setting the server adds to the first ones stops the start when its value cannot be used,
// with one "Error:" line naming the variable, the value and what it takes; a usable value is read.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/settings.hpp"
#include "fake_env.hpp"
#include "game/rate_limit.hpp"
#include "webpanel/access_control.hpp"

namespace dartem::app {
namespace {

// One variable set to one value, and the text that must come back for it in Settings::unusable.
// The text is compared whole, so a reworded message in the server has to be reworded here too.
struct Refusal {
    std::string variable;
    std::string value;
    std::string line;  // the "Error:" line's text after "Error: "
};

// Puts together the common form of a refusal: refused("DARTEM_QUERY_PORT", "0", PORT) gives
// DARTEM_QUERY_PORT: "0" is not a port; expected a whole number from 1 to 65535. The value given
// here is the text the message quotes, which for a list can be one piece of what the variable was
// set to.
std::string refused(const std::string& variable, const std::string& value,
                    const std::string& rest) {
    return variable + ": \"" + value + "\" is not " + rest;
}

// This ending and those after it follow "is not ", so each has to begin with its article. Both
// bounds belong to the range: the cases refuse 0 and 5000.
const std::string FACTOR = "a factor; expected a whole number N from 1 to 1000";
// Unlike a factor or a port, 0 is usable here; the lowest refused number above the range is
// 1048577.
const std::string KIB = "a size in KiB; expected a whole number from 0 (the system's) to 1048576";
const std::string PORT = "a port; expected a whole number from 1 to 65535";
const std::string DAYS =
    "a number of days; expected a whole number from 0 (kept for ever) to 36500";
const std::string BANS = "a number of bans; expected a whole number from 1 to 10000";
// The message spells out every kind it takes, in this order, so a change to that list in the
// server's message has to be made here as well.
const std::string LIMIT =
    "a rate limit; expected kind=N, ... with N a whole number from 1 to 100000 and kind one of "
    "chat, player_state, world_state, impact, player_aux, object_batch, value_list, pair_list";
// The limit counts bytes and not characters: 64 times 'a' is read and 65 times is refused, while a
// name with letters of two bytes in UTF-8 reaches the limit sooner.
const std::string NAME =
    "a server name; expected at most 64 bytes of text without control characters";
// "Or alone" means that the port may be left out, as "[::1]" is in the test of usable values, but
// a port that is written has to be in range.
const std::string BIND =
    "a bind address; expected a host name, an IPv4 address or an IPv6 one in brackets, with "
    ":PORT from 1 to 65535 or alone";
const std::string FOLDER = "a folder; expected a folder's path without control characters";
const std::string NETWORK =
    "an IP address or network; expected addresses or networks separated by commas, such as "
    "203.0.113.7, 203.0.113.0/24, 2001:db8::/48 (a network's host bits zero)";

TEST(AddedSettings, AValueThatCannotBeUsedStopsTheStartWithItsLine) {
    // The short form for a value that the message quotes as it was set. A row in braces gives its
    // line itself, since the text quoted there may be one piece, a cleaned-up value or nothing of
    // it.
    const auto row = [](const std::string& variable, const std::string& value,
                        const std::string& rest) {
        return Refusal{variable, value, refused(variable, value, rest)};
    };
    const std::vector<Refusal> cases = {
        row("DARTEM_MAX_AMPLIFICATION", "32x", FACTOR),
        row("DARTEM_MAX_AMPLIFICATION", "5000", FACTOR),
        row("DARTEM_MAX_AMPLIFICATION", "0", FACTOR),
        row("DARTEM_MAX_AMPLIFICATION", "-4", FACTOR),
        row("DARTEM_MAX_AMPLIFICATION", "99999999999999999999", FACTOR),
        row("DARTEM_RECV_BUFFER_KIB", "4M", KIB),
        row("DARTEM_RECV_BUFFER_KIB", "1048577", KIB),
        row("DARTEM_RECV_BUFFER_KIB", "+16", KIB),
        row("DARTEM_RECV_BUFFER_KIB", "0x10", KIB),
        // The piece that cannot be read, not the whole list.
        {"DARTEM_RATE_LIMITS", "chat=5, object_batch=lots",
         refused("DARTEM_RATE_LIMITS", "object_batch=lots", LIMIT)},
        {"DARTEM_RATE_LIMITS", "ping=5", refused("DARTEM_RATE_LIMITS", "ping=5", LIMIT)},
        {"DARTEM_RATE_LIMITS", "chat 5", refused("DARTEM_RATE_LIMITS", "chat 5", LIMIT)},
        row("DARTEM_MODERATOR_BANS_PER_HOUR", "0", BANS),
        row("DARTEM_QUERY_PORT", "27015x", PORT),
        row("DARTEM_QUERY_PORT", "0", PORT),
        row("DARTEM_QUERY_PORT", "65536", PORT),
        row("AGONES_SDK_HTTP_PORT", "x", PORT),
        row("AGONES_SDK_HTTP_PORT", "0", PORT),
        row("AGONES_SDK_HTTP_PORT", "-9358", PORT),
        row("DARTEM_SERVER_NAME", std::string(65, 'a'), NAME),
        row("DARTEM_SERVER_NAME", "Wyspa\x1b[2J", NAME),
        row("DARTEM_SERVER_NAME", "tab\there", NAME),
        row("DARTEM_METRICS_BIND", "127.0.0.1:metrics", BIND),
        row("DARTEM_METRICS_BIND", "127.0.0.1:0", BIND),
        row("DARTEM_METRICS_BIND", "127.0.0.1:65536", BIND),
        row("DARTEM_METRICS_BIND", ":9400", BIND),
        row("DARTEM_METRICS_BIND", "::1:9400x", BIND),
        row("DARTEM_METRICS_BIND", "[::1:9400", BIND),
        row("DARTEM_METRICS_BIND", "[not-v6]:9400", BIND),
        row("DARTEM_METRICS_BIND", "metrics host:9400", BIND),
        row("DARTEM_DATA_DIR", "/var/lib/dartem\n/tmp", FOLDER),
        row("DARTEM_EVENTS_KEEP_DAYS", "90d", DAYS),
        row("DARTEM_CHAT_KEEP_DAYS", "36501", DAYS),
        row("DARTEM_AUDIT_KEEP_DAYS", "-1", DAYS),
        {"DARTEM_WEB_ALLOW_IP", "203.0.113.0/24, bogus",
         refused("DARTEM_WEB_ALLOW_IP", "bogus", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "203.0.113.7/24",
         refused("DARTEM_WEB_ALLOW_IP", "203.0.113.7/24", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "10.0.0.0/33",
         refused("DARTEM_WEB_ALLOW_IP", "10.0.0.0/33", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "010.0.0.5", refused("DARTEM_WEB_ALLOW_IP", "010.0.0.5", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "fe80::1%eth0",
         refused("DARTEM_WEB_ALLOW_IP", "fe80::1%eth0", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "[::1]", refused("DARTEM_WEB_ALLOW_IP", "[::1]", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "panel.example",
         refused("DARTEM_WEB_ALLOW_IP", "panel.example", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "10.0.0.5 10.0.0.6",
         refused("DARTEM_WEB_ALLOW_IP", "10.0.0.5 10.0.0.6", NETWORK)},
        // Nothing left to narrow the list: it would let everyone in.
        {"DARTEM_WEB_ALLOW_IP", " , ,",
         "DARTEM_WEB_ALLOW_IP: \", ,\" names no address; expected addresses or networks separated "
         "by commas, such as 203.0.113.7, 203.0.113.0/24, 2001:db8::/48 (a network's host bits "
         "zero)"},
        {"DARTEM_WEB_ALLOW_IP", "10.0.0.5,\xc0\xaf",
         "DARTEM_WEB_ALLOW_IP: \"10.0.0.5,\xef\xbf\xbd\xef\xbf\xbd\" is not UTF-8 text; expected "
         "addresses or networks separated by commas, such as 203.0.113.7, 203.0.113.0/24, "
         "2001:db8::/48 (a network's host bits zero)"},
        // A value that is no URL may be a key=value text with a password: never echoed.
        {"DARTEM_DATABASE_URL", "host=db password=hunter2",
         "cannot open the database DARTEM_DATABASE_URL: not a postgresql:// or postgres:// "
         "URL"},
        {"DARTEM_DATABASE_URL", "mysql://u:hunter2@db/x",
         "cannot open the database DARTEM_DATABASE_URL: not a postgresql:// or postgres:// "
         "URL"},
    };
    for (const Refusal& c : cases) {
        // The rows share the same two checks, so without the trace a failure would not say which
        // variable and value it was about.
        SCOPED_TRACE(c.variable + "=" + c.value);
        testing::FakeEnv env;
        env.set(c.variable, c.value);
        const Settings settings = read_settings({}, env);
        // The whole list is compared: a second line about the same value fails as much as a
        // missing one.
        EXPECT_EQ(settings.unusable, std::vector<std::string>{c.line});
        // The two lists exclude each other: a value that stops the start must not also be noted as
        // passed over.
        EXPECT_EQ(settings.ignored, std::vector<std::string>{});
    }
}

// Reading goes on after a refused value, so one start names all three. The lists are compared in
// order, which makes the order of the lines part of what is checked.
TEST(AddedSettings, EveryRefusedValueHasItsLineAtOnce) {
    testing::FakeEnv env;
    env.set("DARTEM_MAX_AMPLIFICATION", "32x");
    env.set("DARTEM_QUERY_PORT", "0");
    env.set("DARTEM_CHAT_KEEP_DAYS", "week");
    EXPECT_EQ(read_settings({}, env).unusable,
              (std::vector<std::string>{refused("DARTEM_MAX_AMPLIFICATION", "32x", FACTOR),
                                        refused("DARTEM_QUERY_PORT", "0", PORT),
                                        refused("DARTEM_CHAT_KEEP_DAYS", "week", DAYS)}));
}

TEST(AddedSettings, UsableValuesAreReadTrimmed) {
    testing::FakeEnv env;
    env.set("DARTEM_MAX_AMPLIFICATION", " 32 ");
    env.set("DARTEM_RECV_BUFFER_KIB", "0");
    // The comma at the end leaves an empty piece, which is passed over and not refused.
    env.set("DARTEM_RATE_LIMITS", "object_batch=5,");
    env.set("DARTEM_QUERY_PORT", "27015");
    env.set("DARTEM_SERVER_NAME", std::string(64, 'a'));
    env.set("AGONES_SDK_HTTP_PORT", "9358");
    // No port is given; the check below expects 9400 to be filled in.
    env.set("DARTEM_METRICS_BIND", "[::1]");
    env.set("DARTEM_DATA_DIR", " /var/lib/dartem ");
    env.set("DARTEM_WEB_ALLOW_IP", "203.0.113.0/24, ,::ffff:10.0.0.6, 2001:db8::/48");
    env.set("DARTEM_EVENTS_KEEP_DAYS", "0");
    const Settings settings = read_settings({}, env);
    EXPECT_EQ(settings.unusable, std::vector<std::string>{});
    EXPECT_EQ(settings.game.max_amplification, 32u);
    EXPECT_EQ(settings.game.receive_buffer_kib, 0u);
    // This checks only that a limit is present for the kind, not that it is 5.
    ASSERT_TRUE(settings.game.rate_limits[game::kind_index(net::MessageType::ObjectBatch)]);
    // An ASSERT, because the lines after it look inside: going on with an empty value would be
    // undefined behaviour. The same holds for agones below.
    ASSERT_TRUE(settings.query);
    // The variable gives the port alone; the loopback address in front of it was not set here.
    EXPECT_EQ(settings.query->bind_address, "127.0.0.1:27015");
    EXPECT_EQ(settings.query->identity.name, std::string(64, 'a'));
    ASSERT_TRUE(settings.agones);
    EXPECT_EQ(settings.agones->sdk_http_port, 9358);
    EXPECT_EQ(settings.metrics_bind, "[::1]:9400");
    EXPECT_EQ(settings.store.data_dir, "/var/lib/dartem");
    EXPECT_EQ(webpanel::network_list_text(settings.panel.allow_list),
              "[203.0.113.0/24, 10.0.0.6, 2001:db8::/48]");
    EXPECT_EQ(settings.store.retention.events_days, 0u);

    // A second environment, as DARTEM_SERVER_NAME has another value here. Above it was checked as
    // the name in the query identity; here it is checked as the store's server name, next to a
    // database URL.
    testing::FakeEnv url;
    url.set("DARTEM_DATABASE_URL", "postgres://dartem:hunter2@db/records");
    url.set("DARTEM_SERVER_NAME", "wyspa-1");
    const Settings fleet = read_settings({}, url);
    EXPECT_EQ(fleet.unusable, std::vector<std::string>{});
    // The setting keeps the URL whole, password included; it is the refusal lines that must not
    // repeat it.
    EXPECT_EQ(fleet.store.database_url, "postgres://dartem:hunter2@db/records");
    EXPECT_EQ(fleet.store.server_name, "wyspa-1");
}

// The first settings keep passing over a value they cannot use; the start goes on, and
// --check-config says which was passed over.
TEST(FirstSettings, AValueThatCannotBeUsedIsPassedOverAndNoted) {
    // An empty list of ignored lines stands for a value that is taken or that is not judged while
    // the settings are read.
    struct Case {
        std::string variable;
        std::string value;
        std::vector<std::string> ignored;
    };
    // These settings are read less strictly than the added ones: "+7000" passes as a port here,
    // while "+16" is refused as a size in KiB above. The two switches take only 1 or 0, so "true"
    // and "yes" are noted.
    const std::vector<Case> cases = {
        {"DARTEM_MP_PORT", "abc", {"DARTEM_MP_PORT: \"abc\" is not a port"}},
        {"DARTEM_SERVER_PORT", "70000", {"DARTEM_SERVER_PORT: \"70000\" is not a port"}},
        {"DARTEM_WEB_PORT", "-1", {"DARTEM_WEB_PORT: \"-1\" is not a port"}},
        {"DARTEM_SERVER_MIRROR", "true", {"DARTEM_SERVER_MIRROR: \"true\" is not 1 or 0"}},
        {"DARTEM_ALLOW_SAME_IP", "yes", {"DARTEM_ALLOW_SAME_IP: \"yes\" is not 1 or 0"}},
        {"DARTEM_SERVER_MIRROR", "0", {}},
        {"DARTEM_ALLOW_SAME_IP", "1", {}},
        {"DARTEM_MP_PORT", "+7000", {}},
        {"DARTEM_MP_BIND", "no such host", {}},  // found out at the bind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        testing::FakeEnv env;
        env.set(c.variable, c.value);
        const Settings settings = read_settings({}, env);
        EXPECT_EQ(settings.ignored, c.ignored);
        // None of these values may stop the start, which is the difference from the added
        // settings.
        EXPECT_EQ(settings.unusable, std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace dartem::app
