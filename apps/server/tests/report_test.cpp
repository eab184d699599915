/*
 * Pins the panel's JSON reports by comparing whole strings, so key order, number formats and
 * escaping all count as part of the contract. Each test fills a control state or a list of records
 * by hand, passes it to a builder and compares the text, with times handed in as fixed points
 * instead of read from a clock. The copy functions are checked through the same builders: a
 * reduced copy has to give the same report as its source.
 */
#include "webpanel/report.hpp"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::webpanel {
namespace {

using namespace std::chrono_literals;

// Sets the listening address alone, so everything else in a report built from this state shows the
// defaults of ControlState and its members.
control::ControlState start_up_state() {
    control::ControlState state;
    state.bind_addr = "127.0.0.1:7777";
    return state;
}

// The expected text pins the defaults: noon, a ghost offset of 4 in x and y, and no players. An
// unset ghost override reads null, while the ghost's own ped hash reads "0x0" even when nothing
// was chosen.
TEST(BuildStateReport, RightAfterStartUp) {
    EXPECT_EQ(build_state_report(start_up_state(), 0),
              "{\"bind_addr\":\"127.0.0.1:7777\",\"protocol_version\":2,\"uptime_secs\":0,"
              "\"mirror\":false,\"world_hour\":12,\"world_minute\":0,\"world_weather\":\"0x0\","
              "\"ghost\":{\"offset_x\":4.00,\"offset_y\":4.00,\"offset_z\":0.00,"
              "\"anim_mode\":\"follow\"},\"players\":[],"
              "\"server_version\":\"" DARTEM_VERSION
              "\",\"ghost_pos\":null,"
              "\"ghost_settings\":{\"ped_hash\":\"0x0\",\"veh_hash\":null,\"weapon_hash\":null,"
              "\"hp\":null,\"veh_flags\":null,\"aim\":false,\"ragdoll\":false},"
              "\"player_slots\":0}");
}

// Gives the reported fields values that differ from their defaults, many at the edge of their
// range, so a field that is swapped, dropped or cut short changes the text.
TEST(BuildStateReport, WithPlayersAndChangedFields) {
    control::ControlState state = start_up_state();
    state.bind_addr = "[::1]:7000";
    state.mirror = true;
    state.world_hour = 23;
    state.world_minute = 59;
    state.world_weather = 0xABC;
    state.ghost.offset_x = -2.5f;
    state.ghost.offset_y = 100000.0f;
    // 0.125 is exact in binary and lies halfway between two results; it comes out as 0.12, the
    // even neighbour, and 30.125 below likewise as 30.12.
    state.ghost.offset_z = 0.125f;
    // Covers the kinds of escape in one string: the quote and the slash get a backslash, the
    // newline becomes \n, and the control character 0x01 is dropped, leaving a\"b\/c\nd.
    state.ghost.anim_mode = "a\"b/c\nd\x01";
    // Overrides at zero are present, not "follow".
    state.ghost.ped_hash = 0xa10bb1f7eda7d841;
    state.ghost.veh_hash = 0;
    state.ghost.weapon_hash = 0x362c337e;
    state.ghost.hp = 0;
    state.ghost.veh_flags = 35;
    state.ghost.aim = true;

    // Its entry shows the defaults of a state that was never filled in: seat -128, 200 hp and
    // hashes of "0x0", not null.
    control::PlayerSnapshot fresh;  // no stored state yet
    fresh.id = 1;
    fresh.name = "<b>ana</b>";
    fresh.addr = "127.0.0.1:50000";

    control::PlayerSnapshot moving;
    moving.id = 65535;
    moving.name = "Zo\xc3\xab\t";
    moving.addr = "[::1]:1";
    // The largest 64-bit unsigned value must appear digit for digit; going through a double would
    // round it.
    moving.rx_packets = 18446744073709551615ULL;
    // -0.004 rounds to zero but keeps its sign, so the report reads -0.00.
    moving.state.pos = {1.0f, -0.004f, 99999.99f};
    moving.state.vel = {-3.25f, 0.005f, 1000.0f};
    // The heading has one decimal, so 359.96 rounds up and reads 360.0; a reader of the report
    // can't count on a value below 360. The receive rate of 19.96 becomes 20.0 in the same way.
    moving.state.heading = 359.96f;
    moving.state.ped_hash = 0xa10bb1f7eda7d841;
    moving.state.veh_hash = 0;
    moving.state.weapon_hash = 0xFFFFFFFF;
    moving.state.seat = -1;
    moving.state.move_state = 255;
    moving.state.hp = 0;
    moving.state.veh_flags = 7;
    moving.connected_secs = 3725;
    moving.rx_rate = 19.96f;
    state.players = {fresh, moving};
    state.player_slots = 16;
    state.ghost_pos = net::Vec3{104.0f, -0.004f, 30.125f};

    EXPECT_EQ(
        build_state_report(state, 61),
        "{\"bind_addr\":\"[::1]:7000\",\"protocol_version\":2,\"uptime_secs\":61,\"mirror\":true,"
        "\"world_hour\":23,\"world_minute\":59,\"world_weather\":\"0xabc\",\"ghost\":{"
        "\"offset_x\":-2.50,\"offset_y\":100000.00,\"offset_z\":0.12,"
        "\"anim_mode\":\"a\\\"b\\/c\\nd\"},\"players\":["
        "{\"id\":1,\"name\":\"\\u003cb\\u003eana\\u003c\\/b\\u003e\",\"addr\":\"127.0.0.1:50000\","
        "\"rx_packets\":0,\"pos\":[0.00,0.00,0.00],\"vel\":[0.00,0.00,0.00],\"heading\":0.0,"
        "\"ped_hash\":\"0x0\",\"veh_hash\":\"0x0\",\"weapon_hash\":\"0x0\",\"seat\":-128,"
        "\"move_state\":0,\"hp\":200,\"veh_flags\":0,\"connected_secs\":0,\"rx_rate\":0.0},"
        "{\"id\":65535,\"name\":\"Zo\xc3\xab\\t\",\"addr\":\"[::1]:1\","
        "\"rx_packets\":18446744073709551615,\"pos\":[1.00,-0.00,99999.99],"
        "\"vel\":[-3.25,0.00,1000.00],\"heading\":360.0,\"ped_hash\":\"0xa10bb1f7eda7d841\","
        "\"veh_hash\":\"0x0\",\"weapon_hash\":\"0xffffffff\",\"seat\":-1,\"move_state\":255,"
        "\"hp\":0,\"veh_flags\":7,\"connected_secs\":3725,\"rx_rate\":20.0}],"
        "\"server_version\":\"" DARTEM_VERSION
        "\",\"ghost_pos\":[104.00,-0.00,30.12],"
        "\"ghost_settings\":{\"ped_hash\":\"0xa10bb1f7eda7d841\",\"veh_hash\":\"0x0\","
        "\"weapon_hash\":\"0x362c337e\",\"hp\":0,\"veh_flags\":35,\"aim\":true,"
        "\"ragdoll\":false},\"player_slots\":16}");

    // The copy taken under the lock must carry everything the report shows.
    state.pending_requests.emplace_back(control::ChatRequest{"queued"});
    // The chat request queued just before gives the copy something to leave out; without it the
    // check for an empty queue would hold for a full copy too.
    const control::ControlState copy = copy_reported_fields(state);
    // Comparing reports finds a field the copy forgot only if its value here differs from the
    // default, so a newly reported field needs such a value above.
    EXPECT_EQ(build_state_report(copy, 61), build_state_report(state, 61));
    EXPECT_TRUE(copy.pending_requests.empty());
}

// Rounding must work on the float's exact value. Multiplying first would go wrong: 0.005f is a
// little under 0.005, but 0.005f * 100 in float arithmetic is exactly 0.5, which could then round
// up to 0.01. The largest float needs 39 digits before the point, 42 characters in all, which any
// fixed buffer has to hold.
TEST(BuildStateReport, NumbersComeFromTheExactFloat) {
    struct Case {
        float value;
        const char* two_decimals;  // as "offset_x"
    };
    // 0.005f is 0.004999999888..., 1.005f is 1.00499999523..., 0.015f is 0.0149999996647...
    const std::vector<Case> cases = {
        {4.0f, "4.00"},      {-0.004f, "-0.00"},
        {0.005f, "0.00"},    {1.005f, "1.00"},
        {0.015f, "0.01"},    {2.675f, "2.67"},
        {-3.25f, "-3.25"},   {1e10f, "10000000000.00"},
        {359.96f, "359.96"}, {0.0f, "0.00"},
        {-0.0f, "-0.00"},    {3.4028235e38f, "340282346638528859811704183484516925440.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.two_decimals);
        control::ControlState state = start_up_state();
        state.ghost.offset_x = c.value;
        const std::string report = build_state_report(state, 0);
        const std::string key = "\"offset_x\":";
        // Cuts out the text between the key and the next comma; this works because another ghost
        // field follows offset_x and numbers are written without commas.
        const std::size_t start = report.find(key) + key.size();
        EXPECT_EQ(report.substr(start, report.find(',', start) - start), c.two_decimals);
    }
}

TEST(EscapeJsonText, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<b/c>d", "a\\u003cb\\/c\\u003ed"},
        {"tab\tlf\ncr\r", "tab\\tlf\\ncr\\r"},
        {"q\"b\\", "q\\\"b\\\\"},
        {std::string("bell\x07nul\0end", 12), "bellnulend"},
        {"\x1f\x7f\xc3\xa9\xf0\x9f\x98\x80", "\x7f\xc3\xa9\xf0\x9f\x98\x80"},
        {"", ""},
    };
    for (const auto& [text, escaped] : cases) {
        SCOPED_TRACE(escaped);
        EXPECT_EQ(escape_json_text(text), escaped);
    }
}

// Fractions are cut off, so 61.9 s gives 61 and 0.999 s gives 0. A moment before the start gives
// 0, where an unsigned difference would wrap to a huge number.
TEST(Uptime, WholeSecondsFromTheStartNeverNegative) {
    const control::TimePoint epoch{100s};
    EXPECT_EQ(uptime_secs(epoch, epoch), 0u);
    EXPECT_EQ(uptime_secs(epoch, epoch + 61900ms), 61u);
    EXPECT_EQ(uptime_secs(epoch, epoch + 999ms), 0u);
    EXPECT_EQ(uptime_secs(epoch, epoch - 5s), 0u);
}

// Takes the parsed value without checking it, so the text has to be a valid address.
records::IpAddress ip(const char* text) {
    return records::parse_ip(text).value();
}

TEST(BuildBansReport, ListsEveryBanWithTheSecondsLeft) {
    const control::TimePoint now{1000s};
    EXPECT_EQ(build_bans_report({}, now), "{\"bans\":[]}");
    // The first ban has 599.5 s left and shows 600, where uptime would cut the fraction off. A ban
    // without an end shows null, and one that ended a second ago shows 0, not a negative number.
    // The creation times are Unix seconds written as UTC dates, with a leap day and the epoch
    // among them.
    const std::vector<control::BanEntry> bans = {
        {ip("127.0.0.2"), "<Ala>", "spam \"x\"", now + 599500ms, "ola", 1'767'225'599},
        {ip("::1"), "Bob", "", std::nullopt, "panel</", 0},
        {ip("127.0.0.3"), "Cy", "", now - 1s, "", 951'782'400},  // over, not yet dropped
    };
    EXPECT_EQ(build_bans_report(bans, now),
              "{\"bans\":[{\"ip\":\"127.0.0.2\",\"name\":\"\\u003cAla\\u003e\",\"reason\":"
              "\"spam \\\"x\\\"\",\"expires_in_secs\":600,\"by\":\"ola\",\"created\":"
              "\"2025-12-31T23:59:59Z\"},{\"ip\":\"::1\",\"name\":\"Bob\","
              "\"reason\":\"\",\"expires_in_secs\":null,\"by\":\"panel\\u003c\\/\",\"created\":"
              "\"1970-01-01T00:00:00Z\"},{\"ip\":\"127.0.0.3\",\"name\":\"Cy\","
              "\"reason\":\"\",\"expires_in_secs\":0,\"by\":\"\",\"created\":"
              "\"2000-02-29T00:00:00Z\"}]}");
}

// What is copied under the lock: the entries after the number and the newest held, whose report is
// that of the whole list, for every number, gaps in the numbers included.
TEST(CopyEntriesAfter, HoldsWhatIsShownAndTheNewestAndReportsAsTheWholeList) {
    std::deque<records::EventRecord> events;
    std::deque<records::AuditRecord> audit;
    for (const std::uint64_t seq : {3u, 4u, 5u, 9u}) {
        events.push_back({seq, 1'767'225'600, "chat", 3, "Ala", "127.0.0.2", "hi"});
        audit.push_back({seq, 1'767'225'600, "mo", "127.0.0.5", "POST /api/chat", "{}", "ok"});
    }
    // Each pair is the number asked after and the numbers the copy must hold. After 5 only 9 is
    // newer. After 9 or 1000 nothing is, yet 9 stays because the newest entry is held regardless.
    // 8 falls in the gap between 5 and 9 and needs no entry of its own.
    const std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> cases = {
        {0, {3, 4, 5, 9}}, {2, {3, 4, 5, 9}}, {4, {5, 9}}, {5, {9}},
        {8, {9}},          {9, {9}},          {1000, {9}},
    };
    // Reads nothing but the number, so the same lambda serves event and audit records.
    const auto numbers = [](const auto& entries) {
        std::vector<std::uint64_t> seqs;
        for (const auto& entry : entries)
            seqs.push_back(entry.seq);
        return seqs;
    };
    for (const auto& [after, held] : cases) {
        SCOPED_TRACE(after);
        const auto copied_events = copy_entries_after(events, after);
        EXPECT_EQ(numbers(copied_events), held);
        // Both reports get the same starting number, so the builder filters the copy just as it
        // filters the full list; the extra newest entry must not change the text.
        EXPECT_EQ(build_events_report(copied_events, after), build_events_report(events, after));
        const auto copied_audit = copy_entries_after(audit, after);
        EXPECT_EQ(numbers(copied_audit), held);
        EXPECT_EQ(build_audit_report(copied_audit, after), build_audit_report(audit, after));
    }
    // An empty list has no newest entry to hold, so the copy must come back empty without reaching
    // for the last element.
    EXPECT_TRUE(copy_entries_after(std::deque<records::EventRecord>{}, 0).empty());
}

}  // namespace
}  // namespace dartem::webpanel
