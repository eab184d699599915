/*
 * Table-driven GoogleTest checks of commands that take a control state and a JSON body and answer
 * with an Outcome. Ghost commands edit the state's record in place, while the other commands add a
 * request to pending_requests or refuse and add nothing. The describe() overloads turn records and
 * queues into text, so one string comparison covers many fields, and run_cases() gives each row of
 * a table a fresh state. The ban tests also combine the published list in state.bans with the
 * queue, because caps, roles and end times are judged on both together. Time comes from the Actor
 * passed in, so no test waits.
 */
#include "webpanel/commands.hpp"

#include "base/parse.hpp"
#include "control/ban_listing.hpp"
#include "control/limits.hpp"
#include "webpanel/routes.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace dartem::webpanel {
namespace {

// An empty optional prints "follow" and a held zero prints "0x0", so a field that was reset and a
// field set to 0 never compare as equal. Held values print in hex, so an hp of 150 reads 0x96.
template <class T>
std::string optional_text(const std::optional<T>& value) {
    return value ? fmt::format("{:#x}", *value) : "follow";
}

// The whole ghost record as one line, so a failing case shows every field.
std::string describe(const control::GhostSettings& g) {
    return fmt::format(
        "offset {} {} {} mode {} ped {:#x} veh {} weapon {} hp {} flags {} aim {} ragdoll {} "
        "pulses {} {} {} {}",
        g.offset_x, g.offset_y, g.offset_z, g.anim_mode, g.ped_hash, optional_text(g.veh_hash),
        optional_text(g.weapon_hash), optional_text(g.hp), optional_text(g.veh_flags), g.aim,
        g.ragdoll, g.jump, g.climb, g.reload, g.shoot);
}

// std::visit needs the visitor to accept each alternative, so a new request type stops this from
// compiling until it has its own operator() here.
std::string describe(const control::AdminRequest& request) {
    struct Visitor {
        // Hour and minute print without padding, which is why the tables write 12:00 as "12:0".
        std::string operator()(const control::WorldRequest& r) const {
            return fmt::format("world {:#x} {}:{}", r.weather_hash, r.hour, r.minute);
        }
        std::string operator()(const control::ActionRequest& r) const {
            return fmt::format("action '{}' to {}", r.action, r.target_id);
        }
        std::string operator()(const control::ImpactRequest& r) const {
            return fmt::format("impact {} {:#x} bone {} to {}", r.damage, r.weapon, r.bone,
                               r.target_id);
        }
        // Target 0 prints with no "to" part, the same line as a chat sent without a target. The
        // tables rely on this to show that both mean everybody.
        std::string operator()(const control::ChatRequest& r) const {
            return r.target_id == 0 ? fmt::format("chat '{}'", r.text)
                                    : fmt::format("chat '{}' to {}", r.text, r.target_id);
        }
        std::string operator()(const control::NoteRequest& r) const {
            return fmt::format("note '{}' {} '{}' by {} at {}", r.name, records::to_text(r.ip),
                               r.text, r.by, r.created);
        }
        std::string operator()(const control::WarnRequest& r) const {
            return fmt::format("warn {} '{}' by {} at {}", r.target_id, r.reason, r.by, r.created);
        }
        // A kick carries no giver or time in its line, unlike a warning or a ban; apply_kick() is
        // not handed an Actor either.
        std::string operator()(const control::KickRequest& r) const {
            return fmt::format("kick {} '{}'", r.target_id, r.reason);
        }
        // A missing address prints as "none" and missing minutes as "ever", so neither can pass
        // for a real value. The giver's role and steady-clock time are not in the line; the tests
        // on end times and roles look at the listed entry instead.
        std::string operator()(const control::BanRequest& r) const {
            return fmt::format("ban {} {} '{}' for {} '{}' by {} at {}", r.target_id,
                               r.ip ? records::to_text(*r.ip) : "none", r.name,
                               r.minutes ? std::to_string(*r.minutes) : "ever", r.reason, r.by,
                               r.created);
        }
        std::string operator()(const control::UnbanRequest& r) const {
            return fmt::format("unban {}", records::to_text(r.ip));
        }
        std::string operator()(const control::AnnounceRequest& r) const {
            const records::AnnouncementRecord& a = r.announcement;
            return fmt::format("announce '{}' every {} {} by {} at {}", a.text, a.interval_minutes,
                               a.enabled ? "on" : "off", a.by, a.created);
        }
        std::string operator()(const control::UnannounceRequest& r) const {
            return fmt::format("unannounce {}", r.id);
        }
        std::string operator()(const control::AllowRequest& r) const {
            return fmt::format("allow {} '{}' as {} by {} at {}", records::to_text(r.ip),
                               r.player.name, r.player.ip, r.player.by, r.player.created);
        }
        std::string operator()(const control::DisallowRequest& r) const {
            return fmt::format("disallow {}", records::to_text(r.ip));
        }
    };
    return std::visit(Visitor{}, request);
}

// The lines keep the queue's order, so comparing the vectors checks the number and the order of
// the requests as well as their content.
std::vector<std::string> describe(const std::vector<control::AdminRequest>& requests) {
    std::vector<std::string> lines;
    for (const control::AdminRequest& request : requests)
        lines.push_back(describe(request));
    return lines;
}

std::vector<std::string> describe(const std::vector<control::BanEntry>& bans) {
    std::vector<std::string> lines;
    for (const control::BanEntry& ban : bans) {
        // The end prints as raw clock ticks, with -1 for a permanent ban. The ends set in these
        // tests lie at or after the clock's epoch, so none of them prints as -1. The entry's name
        // and creation time are left out.
        lines.push_back(fmt::format("{} '{}' by {} ({}) ends {}", records::to_text(ban.ip),
                                    ban.reason, ban.by, control::role_name(ban.by_role),
                                    ban.expires ? ban.expires->time_since_epoch().count() : -1));
    }
    return lines;
}

Json parse(const std::string& text) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // instead of ending the test by a throw.
    const Json value = Json::parse(text, nullptr, false);
    // EXPECT is used because the ASSERT macros return from the function without a value and do not
    // compile in one that returns something. The failure is recorded and the value is still handed
    // to the caller.
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// A ghost that differs from the defaults everywhere, so a key that touches the wrong field shows.
control::GhostSettings busy_ghost() {
    // Fields not assigned below, such as climb, reload and shoot, keep the struct's own defaults.
    control::GhostSettings g;
    g.offset_x = 1.5f;
    g.offset_y = -2.0f;
    g.offset_z = 3.0f;
    g.anim_mode = "orbit_run";
    g.ped_hash = 0x11;
    g.veh_hash = 0x22;
    g.weapon_hash = 0x33;
    g.hp = 150;
    g.veh_flags = 4;
    g.aim = true;
    g.ragdoll = false;
    // The value 3 tells the outcomes apart: a true "jump" key turns it into 6, while a false one
    // has to leave 3 standing.
    g.jump = 3;
    return g;
}

// Accepted are decimal text and hex text after 0x or 0X, with blanks around it trimmed, including
// Unicode ones such as U+3000. A single plus may come before the decimal digits or after the 0x,
// but not before the 0x itself.
TEST(ParseHash, Table) {
    // The limit is on the value and not on the number of digits: a hex text of more than 16 digits
    // with leading zeros still gives 1. 18446744073709551615 is 2^64 - 1 and passes, while one
    // more has no value instead of wrapping to 0.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {" 0x1F ", 31},
        {"0XA10bb1f7eda7d841", 0xa10bb1f7eda7d841},
        {"123", 123},
        {"+7", 7},
        {"0x+ff", 255},
        {"0", 0},
        {"\u3000 42\u2003", 42},
        {"18446744073709551615", 18446744073709551615ULL},
        {"0xffffffffffffffff", 0xffffffffffffffffULL},
        {"0x0000000000000000000001", 1},
        {"18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"0x", std::nullopt},
        {"0x 1", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"follow", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"+0x1", std::nullopt},
        {"12 3", std::nullopt},
        {"0xfg", std::nullopt},
        {"x1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base::parse_hash(text), expected);
    }
}

// Bad input is never refused here. An unknown key, a value of the wrong JSON type, or a body that
// is no object at all leaves the fields alone, and the answer is still Accepted.
TEST(ApplyGhost, EachKeyChangesOnlyItsField) {
    struct Case {
        std::string body;
        // A plain function pointer is enough since the lambdas capture nothing. An empty lambda
        // states that the body must leave the whole record as it was.
        void (*expect)(
            control::GhostSettings&);  // applied to busy_ghost() to give the expected record
    };
    // For the optional fields a text that does not parse resets the field to following, so "zzz",
    // "Follow" and "" act like "follow". ped_hash has no such state and keeps its old value. A
    // weapon hash keeps its low 32 bits, 0x1362c337e giving 0x362c337e. The hp text is not
    // trimmed, so " 7" resets it. veh_flags is checked against 0 to 255 before its fraction is
    // dropped: 3.7 gives 3, but 255.5 resets.
    const std::vector<Case> cases = {
        {R"({"offset_x":-2.5,"jump":true})",
         [](control::GhostSettings& g) {
             g.offset_x = -2.5f;
             // True stores 6 over the 3 that busy_ghost() put there, so the value is set and not
             // added to.
             g.jump = 6;
         }},
        {R"({"offset_x":"3"})", [](control::GhostSettings&) {}},
        {R"({"offset_y":7,"offset_z":0.1})",
         [](control::GhostSettings& g) {
             g.offset_y = 7.0f;
             // The JSON number is a double that ends up in a float, so the expected value is the
             // float nearest to 0.1.
             g.offset_z = 0.1f;
         }},
        {R"({"offset_x":1e39,"offset_y":-1e300,"offset_z":3.4028235e38})",
         [](control::GhostSettings& g) { g.offset_z = 3.4028235e38f; }},
        {R"({"offset_x":18446744073709551615,"offset_y":-9223372036854775808})",
         [](control::GhostSettings& g) {
             // Whole numbers at the ends of the 64-bit ranges are still taken: as a float 2^64 - 1
             // rounds to 2^64, and -2^63 is exact. In the row before, 1e39 and -1e300 are too
             // large for a float, so those two offsets keep 1.5 and -2.
             g.offset_x = 18446744073709551615.0f;
             g.offset_y = -9223372036854775808.0f;
         }},
        {R"({"anim_mode":"a\"b/c\n"})",
         [](control::GhostSettings& g) { g.anim_mode = "a\"b/c\n"; }},
        {R"({"anim_mode":5})", [](control::GhostSettings&) {}},
        {R"({"ped_hash":"follow"})", [](control::GhostSettings&) {}},
        {R"({"ped_hash":"zzz"})", [](control::GhostSettings&) {}},
        {R"({"ped_hash":"0"})", [](control::GhostSettings& g) { g.ped_hash = 0; }},
        {R"({"ped_hash":"0xA10BB1F7EDA7D841"})",
         [](control::GhostSettings& g) { g.ped_hash = 0xa10bb1f7eda7d841; }},
        {R"({"ped_hash":5})", [](control::GhostSettings&) {}},
        {R"({"veh_hash":"0"})", [](control::GhostSettings& g) { g.veh_hash = 0; }},
        {R"({"veh_hash":"0xa10bb1f7eda7d841"})",
         [](control::GhostSettings& g) { g.veh_hash = 0xa10bb1f7eda7d841; }},
        {R"({"veh_hash":"follow"})", [](control::GhostSettings& g) { g.veh_hash.reset(); }},
        {R"({"veh_hash":"zzz"})", [](control::GhostSettings& g) { g.veh_hash.reset(); }},
        {R"({"veh_hash":""})", [](control::GhostSettings& g) { g.veh_hash.reset(); }},
        {R"({"veh_hash":"Follow"})", [](control::GhostSettings& g) { g.veh_hash.reset(); }},
        {R"({"veh_hash":7})", [](control::GhostSettings&) {}},
        {R"({"weapon_hash":"0x1362c337e"})",
         [](control::GhostSettings& g) { g.weapon_hash = 0x362c337e; }},
        {R"({"weapon_hash":"follow"})", [](control::GhostSettings& g) { g.weapon_hash.reset(); }},
        {R"({"hp":"200"})", [](control::GhostSettings& g) { g.hp = 200; }},
        {R"({"hp":"+7"})", [](control::GhostSettings& g) { g.hp = 7; }},
        {R"({"hp":"65535"})", [](control::GhostSettings& g) { g.hp = 65535; }},
        {R"({"hp":" 7"})", [](control::GhostSettings& g) { g.hp.reset(); }},
        {R"({"hp":"70000"})", [](control::GhostSettings& g) { g.hp.reset(); }},
        {R"({"hp":"-1"})", [](control::GhostSettings& g) { g.hp.reset(); }},
        {R"({"hp":""})", [](control::GhostSettings& g) { g.hp.reset(); }},
        {R"({"hp":"follow"})", [](control::GhostSettings& g) { g.hp.reset(); }},
        {R"({"hp":200})", [](control::GhostSettings&) {}},
        {R"({"veh_flags":255})", [](control::GhostSettings& g) { g.veh_flags = 255; }},
        {R"({"veh_flags":3.7})", [](control::GhostSettings& g) { g.veh_flags = 3; }},
        {R"({"veh_flags":0.9})", [](control::GhostSettings& g) { g.veh_flags = 0; }},
        {R"({"veh_flags":255.5})", [](control::GhostSettings& g) { g.veh_flags.reset(); }},
        {R"({"veh_flags":256})", [](control::GhostSettings& g) { g.veh_flags.reset(); }},
        {R"({"veh_flags":-1})", [](control::GhostSettings& g) { g.veh_flags.reset(); }},
        {R"({"veh_flags":"3"})", [](control::GhostSettings&) {}},
        {R"({"aim":false,"ragdoll":true})",
         [](control::GhostSettings& g) {
             // Both flags are flipped from what busy_ghost() holds, so a key that was ignored
             // would show. Only a JSON boolean counts: the next row sends 1 for aim and changes
             // nothing.
             g.aim = false;
             g.ragdoll = true;
         }},
        {R"({"aim":1})", [](control::GhostSettings&) {}},
        {R"({"jump":false,"climb":true,"reload":true,"shoot":true})",
         [](control::GhostSettings& g) {
             // Each of the three true keys stores 6 on its own, while the false "jump" in the same
             // body leaves that field at 3.
             g.climb = 6;
             g.reload = 6;
             g.shoot = 6;
         }},
        {R"({"jump":true})", [](control::GhostSettings& g) { g.jump = 6; }},
        {R"({"Offset_x":9,"AIM":false})", [](control::GhostSettings&) {}},
        {"[]", [](control::GhostSettings&) {}},
        {"42", [](control::GhostSettings&) {}},
        {"{}", [](control::GhostSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        control::ControlState state;
        state.ghost = busy_ghost();
        EXPECT_EQ(apply_ghost(state, parse(c.body)), Outcome::Accepted);
        // The expected record starts from the same busy ghost and gets only the change the row
        // names, so a key that also touched another field would differ in the text.
        control::GhostSettings expected = busy_ghost();
        c.expect(expected);
        EXPECT_EQ(describe(state.ghost), describe(expected));
        // Ghost settings take effect directly in the state, so nothing may be left in the queue
        // for them.
        EXPECT_TRUE(state.pending_requests.empty());
    }
}

// A body, the requests it queues, and the command's answer: a refusal queues nothing.
struct QueueCase {
    std::string body;
    std::vector<std::string> queued;
    // Accepted is the default, so a row that names no outcome is one the command has to take.
    Outcome outcome = Outcome::Accepted;
};

// value() throws when the text is not an address, so a mistyped literal in a test fails there
// instead of being compared as some other address.
records::IpAddress ip(const std::string& text) {
    return records::parse_ip(text).value();
}

control::ControlState state_with_players() {
    control::ControlState state;
    state.world_hour = 12;
    state.world_minute = 0;
    state.world_weather = 0xabc;
    state.bans = {control::BanEntry{ip("127.0.0.9"), "old", "", std::nullopt},
                  control::BanEntry{ip("::1"), "v6", "", {}}};
    // The ids leave gaps on purpose of the tables: 1, 8 and 9 are well-formed ids that belong to
    // no player.
    for (std::uint16_t id : {3, 7}) {
        control::PlayerSnapshot player;
        player.id = id;
        player.name = fmt::format("p{}", id);
        player.addr = fmt::format("127.0.0.{}:500{}", id, id);
        player.ip = ip(fmt::format("127.0.0.{}", id));
        state.players.push_back(player);
    }
    return state;
}

using namespace std::chrono_literals;

// The number is the wall-clock time that ends up in the "at" part of the lines; the time point is
// the separate clock that ban ends are reckoned from. The members left out keep their defaults,
// with which the ban tests expect the rights of an admin, such as filling the list up to the cap.
const Actor ACTOR{"ola", 1'700'000'000, std::chrono::steady_clock::time_point{}};

// Runs every case on a fresh state with players 3 and 7 and a ban of 127.0.0.9.
void run_cases(Outcome (*apply)(control::ControlState&, const Json&),
               const std::vector<QueueCase>& cases) {
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.body);
        // The state is built anew for each row, so a request queued or a world changed by one row
        // cannot help or spoil the next.
        control::ControlState state = state_with_players();
        EXPECT_EQ(apply(state, parse(c.body)), c.outcome);
        EXPECT_EQ(describe(state.pending_requests), c.queued);
        // A refused command must not apply half of itself. With {"hour":25,"weather_hash":"0x1"}
        // the weather is valid, yet it has to stay 0xabc because the hour is not.
        if (c.outcome != Outcome::Accepted) {
            EXPECT_EQ(fmt::format("{:#x} {}:{}", state.world_weather, state.world_hour,
                                  state.world_minute),
                      "0xabc 12:0");
        }
    }
}

// The same for a command that records who gave it.
void run_cases(Outcome (*apply)(control::ControlState&, const Json&, const Actor&),
               const std::vector<QueueCase>& cases) {
    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.body);
        control::ControlState state = state_with_players();
        // Every row gets the same ACTOR, so the expected lines that name a giver end in "by ola at
        // 1700000000". The compiler picks this overload by the signature of the command passed in.
        EXPECT_EQ(apply(state, parse(c.body), ACTOR), c.outcome);
        EXPECT_EQ(describe(state.pending_requests), c.queued);
    }
}

// The parts a body leaves out are filled in from the state's world, so {"minute":30} at 12:00
// gives 12:30 with the old weather.
TEST(ApplyWorld, CompletesPartialChangesFromTheCurrentWorld) {
    // One outcome covers an hour outside 0 to 23, a minute outside 0 to 59, a weather text that
    // does not parse, and a body with no usable key.
    constexpr Outcome refused = Outcome::InvalidWorld;
    // A value of the wrong JSON type counts as absent and does not refuse the command by itself:
    // the hour 7.0 is no integer, so {"hour":7.0,"minute":5} gives 12:5. Alone it leaves nothing
    // to change and is refused. The weather keeps its low 32 bits, as 0x1362c337e shows.
    run_cases(apply_world, {
                               {R"({"minute":30})", {"world 0xabc 12:30"}},
                               {R"({"hour":0,"minute":59,"weather_hash":"0x1362c337e"})",
                                {"world 0x362c337e 0:59"}},
                               {R"({"weather_hash":" 42 "})", {"world 0x2a 12:0"}},
                               {R"({"hour":23})", {"world 0xabc 23:0"}},
                               {R"({"hour":7.0,"minute":5})", {"world 0xabc 12:5"}},
                               {R"({"hour":6,"weather_hash":5})", {"world 0xabc 6:0"}},
                               // A weather text that does not parse refuses the whole command.
                               {R"({"weather_hash":"zzz","hour":6})", {}, refused},
                               {R"({"weather_hash":"deszcz"})", {}, refused},
                               {R"({"weather_hash":"","minute":1})", {}, refused},
                               {R"({"hour":24})", {}, refused},
                               {R"({"hour":-1,"weather_hash":"1"})", {}, refused},
                               {R"({"hour":5,"minute":60})", {}, refused},
                               {R"({"hour":5,"minute":-1})", {}, refused},
                               {R"({"hour":25,"weather_hash":"0x1"})", {}, refused},
                               // Nothing usable.
                               {R"({"hour":7.0})", {}, refused},
                               {R"({"hour":"7"})", {}, refused},
                               {R"({"weather_hash":5})", {}, refused},
                               {R"({"hour":18446744073709551615})", {}, refused},
                               {"[]", {}, refused},
                               {"{}", {}, refused},
                           });
}

TEST(ApplyWorld, ASecondCommandStartsFromTheFirst) {
    control::ControlState state = state_with_players();
    apply_world(state, parse(R"({"hour":6})"));
    apply_world(state, parse(R"({"minute":15})"));
    // Both requests are still queued, yet the second already builds on the hour the first asked
    // for. Starting from the original 12:00 it would read 12:15.
    EXPECT_EQ(describe(state.pending_requests),
              (std::vector<std::string>{"world 0xabc 6:0", "world 0xabc 6:15"}));
}

// A missing target, or one that is not a JSON integer, falls back to 0, but an integer that names
// no player is refused. 65536 must not be cut to 16 bits, as it would become 0, which is an
// accepted target.
TEST(ApplyAction, RefusesWhatItCannotUse) {
    // 200 characters is the longest action taken; the row that puts one more "a" in front makes
    // 201 and is refused. Blank text is refused too, U+3000 included, but accepted text is queued
    // with its outer spaces kept.
    const std::string text200(200, 'a');
    constexpr Outcome refused = Outcome::InvalidAction;
    run_cases(
        apply_action,
        {
            {R"({"target_id":0,"action":"heal"})", {"action 'heal' to 0"}},
            {R"({"action":"heal"})", {"action 'heal' to 0"}},
            {R"({"target_id":"3","action":"heal"})", {"action 'heal' to 0"}},
            {R"({"target_id":3.0,"action":"heal"})", {"action 'heal' to 0"}},
            {R"({"target_id":7,"action":"  tp 1 2 3 "})", {"action '  tp 1 2 3 ' to 7"}},
            {R"({"target_id":3,"action":")" + text200 + "\"}", {"action '" + text200 + "' to 3"}},
            {R"({"target_id":3,"action":"a)" + text200 + "\"}", {}, refused},
            {R"({"target_id":9,"action":"heal"})", {}, refused},
            {R"({"target_id":55,"action":"respawn"})", {}, refused},
            {R"({"target_id":65536,"action":"heal"})", {}, refused},
            {R"({"target_id":-3,"action":"respawn"})", {}, refused},
            {R"({"target_id":3,"action":"   "})", {}, refused},
            {R"({"target_id":3,"action":"\u3000"})", {}, refused},
            {R"({"target_id":3,"action":""})", {}, refused},
            {R"({"target_id":3,"action":5})", {}, refused},
            {R"({"target_id":3})", {}, refused},
            {"[]", {}, refused},
        });
}

// Here the target has to be given as an integer, with no fallback to 0 as for actions, though 0
// itself is accepted.
TEST(ApplyImpact, RejectsAtTheFirstFailedCheck) {
    constexpr Outcome refused = Outcome::InvalidImpact;
    // The rows pin both ends of each range: damage 0 to 1000 and bone -1 to 255, integers only, so
    // 25.0 is refused. A weapon that is absent or no string becomes 0x362c337e, and one given as
    // text is cut to 32 bits. Weapon text that does not parse refuses the command.
    run_cases(
        apply_impact,
        {
            {R"({"target_id":0,"damage":25,"bone":-1})", {"impact 25 0x362c337e bone -1 to 0"}},
            {R"({"target_id":7,"damage":1000,"bone":255,"weapon":"0x1234"})",
             {"impact 1000 0x1234 bone 255 to 7"}},
            {R"({"target_id":3,"damage":0,"bone":0,"weapon":5})",
             {"impact 0 0x362c337e bone 0 to 3"}},
            {R"({"target_id":3,"damage":0,"bone":0,"weapon":"0x1362c337e"})",
             {"impact 0 0x362c337e bone 0 to 3"}},
            {R"({"target_id":0,"damage":1001,"bone":-1})", {}, refused},
            {R"({"target_id":0,"damage":-1,"bone":-1})", {}, refused},
            {R"({"target_id":0,"damage":25,"bone":-2})", {}, refused},
            {R"({"target_id":0,"damage":25,"bone":256})", {}, refused},
            {R"({"target_id":0,"damage":25.0,"bone":1})", {}, refused},
            {R"({"target_id":0,"damage":25})", {}, refused},
            {R"({"target_id":0,"damage":25,"bone":1,"weapon":"pistol"})", {}, refused},
            {R"({"damage":25,"bone":1})", {}, refused},
            {R"({"target_id":"0","damage":25,"bone":1})", {}, refused},
            {R"({"target_id":65536,"damage":25,"bone":1})", {}, refused},
            {R"({"target_id":9,"damage":25,"bone":1})", {}, refused},
            {"[]", {}, refused},
        });
}

TEST(ApplyChat, QueuesTextsUpTo200Bytes) {
    // The length is counted in bytes. With one more "a" this text is 201 bytes but only 200
    // characters, so a limit on characters would let it through.
    const std::string text200 = std::string(198, 'a') + "\xc3\xa9";  // 200 bytes, 199 characters
    // This outcome is about the text alone and comes before the target: a body with the text 5 and
    // the valid target 7 gets it. An empty text is accepted. A target that is present but unusable
    // has its own outcome and does not fall back to everybody.
    constexpr Outcome refused = Outcome::InvalidChat;
    run_cases(apply_chat, {
                              {R"({"text":"hi"})", {"chat 'hi'"}},
                              {R"({"text":""})", {"chat ''"}},
                              {R"({"text":"  x  "})", {"chat '  x  '"}},
                              {R"({"text":")" + text200 + "\"}", {"chat '" + text200 + "'"}},
                              {R"({"text":"a)" + text200 + "\"}", {}, refused},
                              {R"({"text":5})", {}, refused},
                              {R"({"Text":"hi"})", {}, refused},
                              {"\"hi\"", {}, refused},
                              // One player of the list alone; 0 is everybody, as no target.
                              {R"({"text":"psst","target_id":7})", {"chat 'psst' to 7"}},
                              {R"({"text":"all","target_id":0})", {"chat 'all'"}},
                              {R"({"text":"x","target_id":8})", {}, Outcome::InvalidTarget},
                              {R"({"text":"x","target_id":"7"})", {}, Outcome::InvalidTarget},
                              {R"({"text":"x","target_id":7.0})", {}, Outcome::InvalidTarget},
                              {R"({"text":"x","target_id":-1})", {}, Outcome::InvalidTarget},
                              {R"({"text":"x","target_id":65536})", {}, Outcome::InvalidTarget},
                              {R"({"text":5,"target_id":7})", {}, refused},
                          });
}

TEST(ApplyNote, NeedsANameAnAddressAndAText) {
    // The longest name taken; the row that puts another "n" in front of it makes 33 and is
    // refused.
    const std::string name32(32, 'n');
    run_cases(apply_note,
              {
                  {R"({"name":"Ala","ip":"127.0.0.2","text":"cheats?"})",
                   {"note 'Ala' 127.0.0.2 'cheats?' by ola at 1700000000"}},
                  {R"({"name":")" + name32 + R"(","ip":" ::ffff:127.0.0.2 ","text":"x"})",
                   {"note '" + name32 + "' 127.0.0.2 'x' by ola at 1700000000"}},
                  {R"({"name":"n)" + name32 + R"(","ip":"127.0.0.2","text":"x"})",
                   {},
                   Outcome::InvalidNote},
                  {R"({"name":"","ip":"127.0.0.2","text":"x"})", {}, Outcome::InvalidNote},
                  {R"({"ip":"127.0.0.2","text":"x"})", {}, Outcome::InvalidNote},
                  {R"({"name":"Ala","ip":"127.0.0.2","text":" "})", {}, Outcome::InvalidNote},
                  {R"({"name":"Ala","ip":"127.0.0.2"})", {}, Outcome::InvalidNote},
                  {R"({"name":"Ala","ip":"host","text":"x"})", {}, Outcome::InvalidIp},
                  {R"({"name":"Ala","text":"x"})", {}, Outcome::InvalidIp},
              });
}

// A warning goes to one player, so 0 is refused here and does not stand for everybody. The reason
// is required, may not be blank and holds at most 200 characters of this text.
TEST(ApplyWarn, NeedsAPlayerOfTheListAndAReason) {
    const std::string reason200(200, 'r');
    run_cases(apply_warn,
              {
                  {R"({"target_id":3,"reason":"spam"})", {"warn 3 'spam' by ola at 1700000000"}},
                  {R"({"target_id":7,"reason":")" + reason200 + "\"}",
                   {"warn 7 '" + reason200 + "' by ola at 1700000000"}},
                  {R"({"target_id":7,"reason":"x)" + reason200 + "\"}", {}, Outcome::InvalidReason},
                  {R"({"target_id":7,"reason":" \t"})", {}, Outcome::InvalidReason},
                  {R"({"target_id":7})", {}, Outcome::InvalidReason},
                  {R"({"target_id":7,"reason":1})", {}, Outcome::InvalidReason},
                  {R"({"target_id":8,"reason":"spam"})", {}, Outcome::InvalidTarget},
                  {R"({"target_id":0,"reason":"spam"})", {}, Outcome::InvalidTarget},
                  {R"({"reason":"spam"})", {}, Outcome::InvalidTarget},
              });
}

// The reason may be left out and is then queued empty, but one that is present must be a string of
// at most 200 bytes.
TEST(ApplyKick, NeedsAPlayerOfTheListAndAShortReason) {
    const std::string reason200(200, 'r');
    // The target has to be a JSON integer: 3.0, "3" and 2e0 are refused although the first two
    // spell the id of a listed player. Bodies that are no object fail in the same way, since no
    // target can be found in them.
    run_cases(
        apply_kick,
        {
            {R"({"target_id":3})", {"kick 3 ''"}},
            {R"({"target_id":7,"reason":"spam"})", {"kick 7 'spam'"}},
            {R"({"target_id":7,"reason":")" + reason200 + "\"}", {"kick 7 '" + reason200 + "'"}},
            {R"({"target_id":7,"reason":"x)" + reason200 + "\"}", {}, Outcome::InvalidReason},
            {R"({"target_id":7,"reason":5})", {}, Outcome::InvalidReason},
            {R"({"target_id":999})", {}, Outcome::InvalidTarget},
            {R"({"target_id":1})", {}, Outcome::InvalidTarget},
            {R"({"target_id":0})", {}, Outcome::InvalidTarget},
            {R"({"target_id":65536})", {}, Outcome::InvalidTarget},
            {R"({"target_id":-1})", {}, Outcome::InvalidTarget},
            {R"({"target_id":3.0})", {}, Outcome::InvalidTarget},
            {R"({"target_id":"3"})", {}, Outcome::InvalidTarget},
            {R"({"target_id":2e0})", {}, Outcome::InvalidTarget},
            {R"({})", {}, Outcome::InvalidTarget},
            {"[3]", {}, Outcome::InvalidTarget},
            {"null", {}, Outcome::InvalidTarget},
        });
}

TEST(ApplyBan, NeedsAPlayerOfTheListOrAnAddressMinutesInRangeAndAShortReason) {
    run_cases(apply_ban,
              {
                  {R"({"target_id":3})", {"ban 3 127.0.0.3 'p3' for ever '' by ola at 1700000000"}},
                  {R"({"target_id":7,"minutes":10,"reason":"cheat"})",
                   {"ban 7 127.0.0.7 'p7' for 10 'cheat' by ola at 1700000000"}},
                  {R"({"target_id":7,"minutes":1})",
                   {"ban 7 127.0.0.7 'p7' for 1 '' by ola at 1700000000"}},
                  {R"({"target_id":7,"minutes":525600})",
                   {"ban 7 127.0.0.7 'p7' for 525600 '' by ola at 1700000000"}},
                  // By address: anybody, whether or not a player is on it; the canonical text.
                  {R"({"ip":"127.0.0.44","minutes":5,"reason":"left"})",
                   {"ban 0 127.0.0.44 '' for 5 'left' by ola at 1700000000"}},
                  {R"({"ip":" 0:0::1 "})", {"ban 0 ::1 '' for ever '' by ola at 1700000000"}},
                  {R"({"ip":"127.0.0.44","target_id":3})",
                   {"ban 0 127.0.0.44 '' for ever '' by ola at 1700000000"}},
                  {R"({"ip":"127.0.0.300"})", {}, Outcome::InvalidIp},
                  {R"({"ip":"host"})", {}, Outcome::InvalidIp},
                  {R"({"ip":2130706441})", {}, Outcome::InvalidIp},
                  {R"({"ip":"127.0.0.44","minutes":0})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":0})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":525601})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":-5})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":1.5})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":"10"})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"minutes":null})", {}, Outcome::InvalidMinutes},
                  {R"({"target_id":7,"reason":["x"]})", {}, Outcome::InvalidReason},
                  {R"({"target_id":8,"minutes":10})", {}, Outcome::InvalidTarget},
                  {R"({"minutes":10})", {}, Outcome::InvalidTarget},
              });
}

// The list as GET "/api/bans" shows it: the loop's publication with the queued bans and unbans.
std::vector<control::BanEntry> listed_bans(const control::ControlState& state) {
    return control::listed_bans(control::copy_ban_listing(state));
}

// The loop's publication filled up to `size` with addresses of 10.0.0.0/16.
void publish_up_to(control::ControlState& state, std::size_t size) {
    // The address comes from the current size, so each added entry gets a different one: entry 300
    // is 10.0.1.44. Entries go straight into the publication, past the checks of apply_ban().
    while (state.bans.size() < size) {
        state.bans.push_back(control::BanEntry{
            ip(fmt::format("10.0.{}.{}", state.bans.size() / 256, state.bans.size() % 256)), "", "",
            std::nullopt});
    }
}

TEST(ApplyBan, IsListedAtOnceAndRefusedPastTheCapForANewAddress) {
    control::ControlState state = state_with_players();
    // The two clocks move by different amounts from ACTOR's, 60 seconds and one hour, so a
    // creation time or an end taken from the wrong clock would show.
    const Actor later{"ola", 1'700'000'060, std::chrono::steady_clock::time_point{} + 1h};
    ASSERT_EQ(apply_ban(state, parse(R"({"target_id":3,"minutes":2,"reason":"r"})"), later),
              Outcome::Accepted);
    // The two published bans plus the new one, which is still only in the queue. A new address
    // comes last in the list, so back() below finds it.
    ASSERT_EQ(listed_bans(state).size(), 3u);
    const control::BanEntry listed = listed_bans(state).back();
    EXPECT_EQ(fmt::format("{} '{}' '{}' by {} at {}", records::to_text(listed.ip), listed.name,
                          listed.reason, listed.by, listed.created),
              "127.0.0.3 'p3' 'r' by ola at 1700000060");
    // The end is counted from the moment the command was given on the actor's steady clock.
    EXPECT_EQ(listed.expires, later.now + 2min);
    // A second ban of a listed address replaces its entry.
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.9"})"), ACTOR), Outcome::Accepted);
    ASSERT_EQ(listed_bans(state).size(), 3u);
    // The entry keeps its place at index 0 and takes the new giver. It may be replaced because the
    // new ban is permanent like the old one.
    EXPECT_EQ(listed_bans(state)[0].by, "ola");
    EXPECT_EQ(listed_bans(state)[0].expires, std::nullopt);

    publish_up_to(state, control::MAX_BANS);
    state.pending_requests.clear();
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.44"})"), ACTOR), Outcome::TooManyBans);
    EXPECT_EQ(listed_bans(state).size(), control::MAX_BANS);
    EXPECT_TRUE(state.pending_requests.empty());
    // At the cap, an address already banned may still be banned again (for no shorter a time).
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.9","reason":"again"})"), ACTOR),
              Outcome::Accepted);
    EXPECT_EQ(listed_bans(state)[0].reason, "again");
    EXPECT_EQ(listed_bans(state).size(), control::MAX_BANS);
}

// Until the loop takes them, queued bans fill the list and queued unbans free their places, and
// an address counts once however often it is queued.
TEST(ApplyBan, TheCapCountsTheQueuedBansAndUnbans) {
    control::ControlState state = state_with_players();
    publish_up_to(state, control::MAX_BANS - 2);
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.44","minutes":5})"), ACTOR),
              Outcome::Accepted);
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.44"})"), ACTOR), Outcome::Accepted);
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.45"})"), ACTOR), Outcome::Accepted);
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.46"})"), ACTOR), Outcome::TooManyBans);
    // A published ban lifted from the queue, then a queued one: each frees a place.
    ASSERT_EQ(apply_unban(state, parse(R"({"ip":"127.0.0.9"})")), Outcome::Accepted);
    // The first unban is still queued but already counts, so the address is no longer on the list
    // for a second one to lift.
    EXPECT_EQ(apply_unban(state, parse(R"({"ip":"127.0.0.9"})")), Outcome::NotBanned);
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.46"})"), ACTOR), Outcome::Accepted);
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.47"})"), ACTOR), Outcome::TooManyBans);
    ASSERT_EQ(apply_unban(state, parse(R"({"ip":"127.0.0.44"})")), Outcome::Accepted);
    ASSERT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.47"})"), ACTOR), Outcome::Accepted);
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"127.0.0.9"})"), ACTOR), Outcome::TooManyBans);

    const auto listed = listed_bans(state);
    EXPECT_EQ(listed.size(), control::MAX_BANS);
    std::vector<std::string> tail;
    for (auto ban = listed.end() - 3; ban != listed.end(); ++ban)
        tail.push_back(records::to_text(ban->ip));
    EXPECT_EQ(tail, (std::vector<std::string>{"127.0.0.45", "127.0.0.46", "127.0.0.47"}));
}

TEST(ApplyUnban, IsUnlistedAtOnce) {
    control::ControlState state = state_with_players();
    ASSERT_EQ(apply_unban(state, parse(R"({"ip":"127.0.0.9"})")), Outcome::Accepted);
    // Only the queue has changed, yet the listing has already dropped the entry and keeps ::1
    // alone.
    ASSERT_EQ(listed_bans(state).size(), 1u);
    EXPECT_EQ(records::to_text(listed_bans(state)[0].ip), "::1");
}

TEST(ApplyUnban, NeedsAnAddressOfTheBanList) {
    run_cases(apply_unban, {
                               {R"({"ip":"127.0.0.9"})", {"unban 127.0.0.9"}},
                               {R"({"ip":" 127.0.0.9 "})", {"unban 127.0.0.9"}},
                               {R"({"ip":"::1"})", {"unban ::1"}},
                               {R"({"ip":"0:0:0:0:0:0:0:1"})", {"unban ::1"}},
                               // a dual-stack socket's IPv4 peer is banned as IPv4
                               {R"({"ip":"::ffff:127.0.0.9"})", {"unban 127.0.0.9"}},
                               {R"({"ip":"::ffff:7f00:9"})", {"unban 127.0.0.9"}},
                               {R"({"ip":"127.0.0.8"})", {}, Outcome::NotBanned},
                               {R"({"ip":"127.0.0.09"})", {}, Outcome::InvalidIp},
                               {R"({"ip":"[::1]"})", {}, Outcome::InvalidIp},
                               {R"({"ip":"host"})", {}, Outcome::InvalidIp},
                               {R"({"ip":2130706441})", {}, Outcome::InvalidIp},
                               {R"({})", {}, Outcome::InvalidIp},
                           });
}

// A ban over a listed one, given 10 minutes after it: the listed ban has that much less left, and
// a ban over it must end no earlier and come from the same role or a higher one.
TEST(ApplyBan, OverAListedBanOnlyForNoShorterATimeAndFromNoLowerARole) {
    using control::Role;
    constexpr Role MOD = Role::Moderator;
    constexpr Role ADMIN = Role::Admin;
    const control::TimePoint first = control::TimePoint{} + 1h;
    // The listed ban is given at the first moment and the ban over it at this one. One of 60
    // minutes thus has 50 left, which is why 49 is forbidden and 50 accepted in the rows.
    const control::TimePoint later = first + 10min;
    // Where the first ban stands when the second is given: in the publication, in the queue, or in
    // the queue with its own unban behind it.
    enum class Listed { Published, Queued, QueuedThenUnbanned };
    struct Case {
        Role listed_role;
        std::optional<std::uint32_t> listed_minutes;  // nothing: permanent
        Listed listed;
        Role role;
        std::optional<std::uint32_t> minutes;
        Outcome outcome;
    };
    // An end that falls exactly on the present moment counts as over: a listed ban of 10 minutes
    // no longer binds, while one of 11 still has a minute left and does.
    const std::vector<Case> cases = {
        // The same role: no earlier an end, whatever the length given.
        {MOD, 60, Listed::Published, MOD, 30, Outcome::Forbidden},
        {MOD, 60, Listed::Published, MOD, 49, Outcome::Forbidden},
        {MOD, 60, Listed::Published, MOD, 50, Outcome::Accepted},
        {MOD, 60, Listed::Published, MOD, 1440, Outcome::Accepted},
        {ADMIN, 60, Listed::Published, ADMIN, 49, Outcome::Forbidden},
        {ADMIN, 60, Listed::Published, ADMIN, 50, Outcome::Accepted},
        {ADMIN, std::nullopt, Listed::Published, ADMIN, 525600, Outcome::Forbidden},
        {ADMIN, std::nullopt, Listed::Published, ADMIN, std::nullopt, Outcome::Accepted},
        // A higher role over a lower one's, for no shorter a time only.
        {MOD, 60, Listed::Published, ADMIN, 30, Outcome::Forbidden},
        {MOD, 60, Listed::Published, ADMIN, 60, Outcome::Accepted},
        {MOD, 60, Listed::Published, ADMIN, std::nullopt, Outcome::Accepted},
        // A lower role over a higher one's, never, however long.
        {ADMIN, 60, Listed::Published, MOD, 50, Outcome::Forbidden},
        {ADMIN, 60, Listed::Published, MOD, 1440, Outcome::Forbidden},
        {ADMIN, std::nullopt, Listed::Published, MOD, 1, Outcome::Forbidden},
        {ADMIN, std::nullopt, Listed::Published, MOD, 1440, Outcome::Forbidden},
        // A queued ban holds as a published one; one its unban follows holds nothing.
        {ADMIN, std::nullopt, Listed::Queued, MOD, 1, Outcome::Forbidden},
        {MOD, 60, Listed::Queued, MOD, 30, Outcome::Forbidden},
        {MOD, 60, Listed::Queued, MOD, 60, Outcome::Accepted},
        {ADMIN, std::nullopt, Listed::QueuedThenUnbanned, MOD, 1, Outcome::Accepted},
        // A listed ban whose time is up holds nothing, before the loop drops it too.
        {ADMIN, 10, Listed::Published, MOD, 1, Outcome::Accepted},
        {ADMIN, 5, Listed::Published, MOD, 1, Outcome::Accepted},
        {ADMIN, 11, Listed::Published, MOD, 1, Outcome::Forbidden},
    };
    const auto minutes_text = [](std::optional<std::uint32_t> minutes) {
        return minutes ? std::to_string(*minutes) : std::string("ever");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} for {} ({}) then {} for {}", control::role_name(c.listed_role),
                                 minutes_text(c.listed_minutes), static_cast<int>(c.listed),
                                 control::role_name(c.role), minutes_text(c.minutes)));
        control::ControlState state = state_with_players();
        const records::IpAddress banned = ip("127.0.0.50");
        control::BanRequest given{0,     c.listed_minutes, "first", banned,       "",
                                  "ada", 1'700'000'000,    first,   c.listed_role};
        if (c.listed == Listed::Published) {
            // The entry is made by list_change() from the same request the queued cases use, so
            // published and queued bans differ in where they stand and not in their content.
            std::vector<control::BanEntry> published;
            control::list_change(published, given);
            state.bans.push_back(published.front());
        } else {
            state.pending_requests.push_back(given);
            if (c.listed == Listed::QueuedThenUnbanned) {
                // The unban must come after the ban, as the queue is read in order and only a
                // later unban cancels it.
                state.pending_requests.push_back(control::UnbanRequest{banned});
            }
        }
        // The list and the queue length are taken before the command, so a refusal can be shown to
        // have changed neither.
        const std::vector<control::BanEntry> before = listed_bans(state);
        const std::size_t queued = state.pending_requests.size();

        // The wall-clock number is 600 seconds past the first ban's, matching the ten minutes on
        // the other clock. Only a moderator carries a limit on minutes; an admin has none and may
        // ban permanently.
        const Actor actor{
            "mona", 1'700'000'600, later,
            c.role == MOD ? std::optional<std::uint32_t>(MODERATOR_BAN_MINUTES_MAX) : std::nullopt,
            c.role};
        Json body = {{"ip", "127.0.0.50"}, {"reason", "second"}};
        // Permanent is expressed by leaving the key out. A null would be refused as InvalidMinutes
        // and hide the rule under test.
        if (c.minutes) body["minutes"] = *c.minutes;
        EXPECT_EQ(apply_ban(state, body, actor), c.outcome);

        const auto listed = control::listed_ban(state, banned);
        if (c.outcome == Outcome::Accepted) {
            // This has to be an ASSERT, because the lines after it dereference the optional.
            ASSERT_TRUE(listed);
            EXPECT_EQ(fmt::format("{} by {} ({})", listed->reason, listed->by,
                                  control::role_name(listed->by_role)),
                      fmt::format("second by mona ({})", control::role_name(c.role)));
            // An accepted ban is added behind what was queued before; the request it overrides
            // stays in the queue.
            EXPECT_EQ(state.pending_requests.size(), queued + 1);
        } else {
            // Refused: the list and the queue as they were.
            EXPECT_EQ(describe(listed_bans(state)), describe(before));
            EXPECT_EQ(state.pending_requests.size(), queued);
        }
    }
}

// A moderator's bans are counted over the last hour on the driven clock, per account; the
// refusal takes nothing, and admins are not counted.
TEST(ApplyBan, AModeratorGivesAtMostItsNumberOfBansInAnyHour) {
    // One state serves all the steps, because the counted bans have to carry over from one to the
    // next. The steps must therefore stay in order of time.
    control::ControlState state = state_with_players();
    // A small number set by the test, so a fourth ban within the hour is enough to reach the
    // limit.
    state.ban_quota.per_hour = 3;
    const control::TimePoint start = control::TimePoint{} + 5h;
    // Builds the giver at a chosen moment. The wall-clock time stays the same throughout, so only
    // the driven clock can move the hour along.
    const auto by = [](std::string name, control::TimePoint now, control::Role role) {
        return Actor{std::move(name), 1'700'000'000, now,
                     role == control::Role::Moderator
                         ? std::optional<std::uint32_t>(MODERATOR_BAN_MINUTES_MAX)
                         : std::nullopt,
                     role};
    };
    constexpr auto MOD = control::Role::Moderator;
    constexpr auto ADMIN = control::Role::Admin;
    struct Step {
        std::string name;
        std::chrono::seconds at;
        control::Role role;
        std::string ip;
        Outcome outcome;
    };
    const std::vector<Step> steps = {
        {"mona", 0min, MOD, "127.0.1.1", Outcome::Accepted},
        {"mona", 10min, MOD, "127.0.1.2", Outcome::Accepted},
        // A refused ban takes no place of the hour.
        {"mona", 15min, MOD, "127.0.0.9", Outcome::Forbidden},
        {"mona", 20min, MOD, "127.0.1.3", Outcome::Accepted},
        {"mona", 30min, MOD, "127.0.1.4", Outcome::RateLimited},
        // Another moderator has an hour of its own; an admin is not counted.
        {"mila", 30min, MOD, "127.0.1.5", Outcome::Accepted},
        {"adam", 30min, ADMIN, "127.0.1.6", Outcome::Accepted},
        {"panel", 31min, ADMIN, "127.0.1.7", Outcome::Accepted},
        // A second short of an hour after the first, it still counts; at the hour it is gone.
        {"mona", 60min - 1s, MOD, "127.0.1.4", Outcome::RateLimited},
        {"mona", 60min, MOD, "127.0.1.4", Outcome::Accepted},
        {"mona", 60min, MOD, "127.0.1.8", Outcome::RateLimited},
        {"mona", 80min, MOD, "127.0.1.8", Outcome::Accepted},
        // Past an hour of quiet, the whole number again.
        {"mona", 200min, MOD, "127.0.2.1", Outcome::Accepted},
        {"mona", 201min, MOD, "127.0.2.2", Outcome::Accepted},
        {"mona", 202min, MOD, "127.0.2.3", Outcome::Accepted},
        {"mona", 203min, MOD, "127.0.2.4", Outcome::RateLimited},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(fmt::format("{} at {} s {}", step.name, step.at.count(), step.ip));
        const std::size_t queued = state.pending_requests.size();
        const Json body = {{"ip", step.ip}, {"minutes", 30}};
        EXPECT_EQ(apply_ban(state, body, by(step.name, start + step.at, step.role)), step.outcome);
        // The comparison adds 1 for an accepted step and 0 for a refused one, so a refusal must
        // leave the queue at its old length.
        EXPECT_EQ(state.pending_requests.size(), queued + (step.outcome == Outcome::Accepted));
    }
}

// Moderators' bans stop short of the cap by the admins' reserve, whoever fills the list; an
// admin's ban of a new address is still accepted up to the cap itself.
TEST(ApplyBan, ModeratorsBansLeaveTheAdminsTheirPartOfTheCap) {
    control::ControlState state = state_with_players();
    // All bans here are given at the same moment and so fall in one hour. The hourly number is
    // raised so far that the cap is what refuses a moderator, not the rate.
    state.ban_quota.per_hour = control::MAX_BANS;
    const auto moderator = [](std::string name) {
        return Actor{std::move(name), 1'700'000'000, control::TimePoint{},
                     MODERATOR_BAN_MINUTES_MAX, control::Role::Moderator};
    };
    // Moderators fill the list, each its own bans, until one is refused.
    const std::size_t moderators_part = control::MAX_BANS - control::ADMIN_BAN_RESERVE;
    Outcome last = Outcome::Accepted;
    // The bound makes the loop end even if no ban is ever refused; last would then still be
    // Accepted and the check after the loop would fail.
    for (std::size_t given = 0; given <= control::MAX_BANS; ++given) {
        const Json body = {{"ip", fmt::format("10.1.{}.{}", given / 256, given % 256)},
                           {"minutes", 1440}};
        last = apply_ban(state, body, moderator(fmt::format("mod{}", given % 7)));
        if (last != Outcome::Accepted) break;
        // As the loop takes the queue: its publication lists the ban.
        control::list_change(state.bans, state.pending_requests.front());
        // Emptying the queue each round keeps the new ban as its only entry, so front() is the
        // right one to publish next time.
        state.pending_requests.clear();
    }
    EXPECT_EQ(last, Outcome::TooManyBans);
    // The count includes the two bans the fixture starts with: the moderators' part bounds the
    // whole list, not just what moderators gave.
    EXPECT_EQ(control::listed_count(state), moderators_part);
    // A moderator may still renew a ban of its own: the list does not grow.
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"10.1.0.0","minutes":1440})"), moderator("mod0")),
              Outcome::Accepted);
    state.pending_requests.clear();
    // The admins' part is theirs to the cap, and no further.
    for (std::size_t n = 0; n < control::ADMIN_BAN_RESERVE; ++n) {
        const Json body = {{"ip", fmt::format("10.2.{}.{}", n / 256, n % 256)}};
        ASSERT_EQ(apply_ban(state, body, ACTOR), Outcome::Accepted) << n;
        // These bans stay in the queue, so this also checks that listed_count() sees queued
        // additions, one more after each round.
        ASSERT_EQ(control::listed_count(state), moderators_part + n + 1);
    }
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"10.3.0.0"})"), ACTOR), Outcome::TooManyBans);
    // With the list at the full cap a moderator is refused for the same reason as an admin,
    // although the hourly number still has room.
    EXPECT_EQ(apply_ban(state, parse(R"({"ip":"10.3.0.1","minutes":5})"), moderator("mod1")),
              Outcome::TooManyBans);
}

}  // namespace
}  // namespace dartem::webpanel
