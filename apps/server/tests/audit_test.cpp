// The audit trail and the event list, alone and through the panel's routes: every routed command
// leaves an entry with its outcome, and both lists answer after a sequence number.
#include "webpanel/audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "control/control_state.hpp"
#include "panel_request.hpp"
#include "store/database.hpp"
#include "webpanel/report.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {
namespace {

using testing::panel_request;

// Sends one request through the panel's routes and keeps the body of the answer alone. The control
// object is shared between calls, so the entries a command leaves are there for the next request
// to read.
std::string body_of(const control::SharedControl& control, const http::HttpRequest& made) {
    return handle_request(made, control, std::nullopt, control::Clock::now()).body;
}

TEST(Audit, EveryRoutedCommandIsEnteredWithItsOutcomeAndNoUnroutedOne) {
    control::ControlState initial;
    control::PlayerSnapshot player;
    player.id = 3;
    player.addr = "127.0.0.3:5000";
    // Player 3 is the one player present, which makes the chat to 3 succeed and the kick of 9 fail
    // with invalid_target.
    initial.players.push_back(player);
    const control::SharedControl control(std::move(initial));
    body_of(control, panel_request("POST", "/api/chat", R"({"text":"hi", "target_id":3})"));
    body_of(control, panel_request("POST", "/api/kick", R"({"target_id":9})"));
    body_of(control, panel_request("POST", "/api/ban", "{"));
    // Neither of the last two requests may leave an entry: this path belongs to no command, and
    // the next one only reads.
    body_of(control, panel_request("POST", "/api/nope", "{}"));
    body_of(control, panel_request("GET", "/api/state"));
    const auto entries = control.with_lock([](const control::ControlState& state) {
        std::vector<std::string> lines;
        for (const records::AuditRecord& entry : state.audit) {
            lines.push_back(std::to_string(entry.seq) + " " + entry.by + " " + entry.from + " " +
                            entry.route + " " + entry.params + " " + entry.outcome);
        }
        // Nothing has been handed to the store here, so each entry in the ring must also be
        // waiting in the store's queue.
        EXPECT_EQ(state.audit_unstored.size(), state.audit.size());
        return lines;
    });
    // Refused commands are entered like accepted ones. The body that is not valid JSON is kept out
    // of its entry, which leaves the two spaces in the third line.
    EXPECT_EQ(entries, (std::vector<std::string>{
                           R"(1 panel 127.0.0.5 POST /api/chat {"text":"hi", "target_id":3} ok)",
                           R"(2 panel 127.0.0.5 POST /api/kick {"target_id":9} invalid_target)",
                           "3 panel 127.0.0.5 POST /api/ban  bad_json",
                       }));
    // Newest last, after a number.
    const std::string after_one = body_of(control, panel_request("GET", "/api/audit?after=1"));
    // Entry 1 is left out because the number asked for is itself excluded, and "next" is the
    // newest number, 3, ready to be sent as the following "after".
    EXPECT_EQ(after_one.substr(0, 28), "{\"next\":3,\"audit\":[{\"seq\":2,") << after_one;
    // The params are reported as a JSON string, not as a nested object, so their quotes are
    // escaped; the slashes of the route are escaped too.
    EXPECT_NE(
        after_one.find("\"route\":\"POST \\/api\\/kick\",\"params\":\"{\\\"target_id\\\":9}\","
                       "\"outcome\":\"invalid_target\"},{\"seq\":3,"),
        std::string::npos)
        << after_one;
}

// The body is kept as it was sent, not as the parser would write it again (its spaces, its keys'
// order and its escapes stay), cut where a character starts: a character the bound would split is
// left out whole. Bytes that are not UTF-8 are kept as U+FFFD, so the entry stays text.
TEST(Audit, TheParamsAreTheBodyAsSentCutAtACharactersStart) {
    const Actor actor{"mo", 1'767'225'600, {}, std::nullopt};
    const http::HttpRequest chat = panel_request("POST", "/api/chat");
    // {"t":"..."}: the text starts at byte 6.
    const auto body_with = [](std::size_t a_count, const std::string& tail) {
        // Six bytes come before the text and two after it, so the body is a_count + 8 bytes plus
        // the tail. MAX_AUDIT_PARAMS_BYTES - 8 letters with no tail therefore make exactly the
        // bound.
        return "{\"t\":\"" + std::string(a_count, 'a') + tail + "\"}";
    };
    const std::string two = "\xc3\xa9";        // two bytes
    const std::string three = "\xe2\x82\xac";  // three bytes
    struct Case {
        const char* name;
        std::string body;
        std::string params;
    };
    // With MAX_AUDIT_PARAMS_BYTES - 7 letters the next character starts on the last byte allowed;
    // a two-byte one does not fit, so the cut comes one byte earlier. With one letter fewer it
    // starts two bytes before the bound: a two-byte character just fits, while a three-byte one is
    // dropped and the params end two bytes short. In the case that is not UTF-8, \xff and the
    // unfinished \xc3 each become a U+FFFD of their own.
    const std::vector<Case> cases = {
        {"short", body_with(10, ""), body_with(10, "")},
        {"as sent", R"( {"text" : "caf\u00e9",  "target_id":3} )",
         R"( {"text" : "caf\u00e9",  "target_id":3} )"},
        {"exactly the bound", body_with(MAX_AUDIT_PARAMS_BYTES - 8, ""),
         body_with(MAX_AUDIT_PARAMS_BYTES - 8, "")},
        {"one byte over", body_with(MAX_AUDIT_PARAMS_BYTES - 7, ""),
         body_with(MAX_AUDIT_PARAMS_BYTES - 7, "").substr(0, MAX_AUDIT_PARAMS_BYTES)},
        {"a two-byte character across the bound", body_with(MAX_AUDIT_PARAMS_BYTES - 7, two),
         body_with(MAX_AUDIT_PARAMS_BYTES - 7, "").substr(0, MAX_AUDIT_PARAMS_BYTES - 1)},
        {"a two-byte character ending at the bound", body_with(MAX_AUDIT_PARAMS_BYTES - 8, two),
         body_with(MAX_AUDIT_PARAMS_BYTES - 8, two).substr(0, MAX_AUDIT_PARAMS_BYTES)},
        {"a three-byte character across the bound", body_with(MAX_AUDIT_PARAMS_BYTES - 8, three),
         body_with(MAX_AUDIT_PARAMS_BYTES - 8, "").substr(0, MAX_AUDIT_PARAMS_BYTES - 2)},
        {"bytes that are not UTF-8", "{\"t\":\"a\xff\xc3\"}",
         "{\"t\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}"},
        {"no body", "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The body is passed beside the request, which has none here, so the params come from this
        // argument. Name and time come from the actor, address and route from the request.
        const records::AuditRecord entry = audit_entry(chat, actor, test.body);
        EXPECT_EQ(entry.params, test.params);
        EXPECT_EQ(entry.by, "mo");
        EXPECT_EQ(entry.from, "127.0.0.5");
        EXPECT_EQ(entry.route, "POST /api/chat");
        EXPECT_EQ(entry.time, 1'767'225'600);
    }
}

// Every entry goes to the store's queue; the ring holds the newest AUDIT_RING_SIZE, numbered on.
TEST(Audit, EntriesAreNumberedQueuedForTheStoreAndTheRingKeepsTheNewest) {
    control::ControlState state;
    // Starting away from 1 shows that numbering goes on from the state's counter, as it must when
    // earlier entries exist.
    state.next_audit_seq = 40;
    for (std::size_t i = 0; i < control::AUDIT_RING_SIZE + 2; ++i) {
        records::AuditRecord entry;
        entry.by = "panel";
        // Each body its own, so no refusal is a repeat folded into another.
        entry.params = std::to_string(i);
        // Even steps are accepted and odd ones refused, so the outcomes checked below also tell
        // which entries were kept.
        audit(state, std::move(entry), i % 2 == 0 ? "ok" : "forbidden");
    }
    EXPECT_EQ(state.next_audit_seq, 40 + control::AUDIT_RING_SIZE + 2);
    // The queue is not cut to the ring's size: the two entries that the ring has dropped are still
    // waiting to be stored.
    ASSERT_EQ(state.audit_unstored.size(), control::AUDIT_RING_SIZE + 2);
    EXPECT_EQ(state.audit_unstored.front().seq, 40u);
    ASSERT_EQ(state.audit.size(), control::AUDIT_RING_SIZE);
    // Two more than the ring holds were added, so 40 and 41 fell out and 42 is the oldest left. It
    // came from step 2, an even one, hence "ok".
    EXPECT_EQ(state.audit.front().seq, 42u);
    EXPECT_EQ(state.audit.front().outcome, "ok");
    EXPECT_EQ(state.audit.back().seq, 40 + control::AUDIT_RING_SIZE + 1);
    EXPECT_EQ(state.audit.back().outcome, "forbidden");
}

TEST(EventsReport, ListsTheEventsAfterANumberWithTheNewestHeld) {
    std::deque<records::EventRecord> events = {
        {4, 1'767'225'599, "join", 3, "Ala", "127.0.0.2", ""},
        {5, 1'767'225'600, "chat", 3, "Ala", "127.0.0.2", "a\"<b>"},
    };
    // With no events at all "next" is 0, which asks for everything the next time.
    EXPECT_EQ(build_events_report({}, 0), "{\"next\":0,\"events\":[]}");
    EXPECT_EQ(build_events_report(events, 4),
              "{\"next\":5,\"events\":[{\"seq\":5,\"time\":\"2026-01-01T00:00:00Z\",\"kind\":"
              "\"chat\",\"player_id\":3,\"name\":\"Ala\",\"ip\":\"127.0.0.2\",\"text\":"
              "\"a\\\"\\u003cb\\u003e\"}]}");
    EXPECT_EQ(build_events_report(events, 5), "{\"next\":5,\"events\":[]}");
    // A number from before a restart without records is past everything: nothing, and "next"
    // below it says so.
    EXPECT_EQ(build_events_report(events, 90), "{\"next\":5,\"events\":[]}");

    // The lambda is called on the spot, so the state is filled before the control object takes it
    // over.
    const control::SharedControl control([&] {
        control::ControlState state;
        state.events = events;
        return state;
    }());
    // A missing, empty, non-numeric or negative number counts as 0 and gives the whole list, not
    // an error.
    for (const char* path :
         {"/api/events", "/api/events?after=", "/api/events?after=x", "/api/events?x=1&after=-1"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(body_of(control, panel_request("GET", path)), build_events_report(events, 0));
    }
    // The number is found by its name, not its place: another parameter before it does not hide
    // it.
    EXPECT_EQ(body_of(control, panel_request("GET", "/api/events?x=1&after=4")),
              build_events_report(events, 4));
    // Only the lists take a query.
    EXPECT_EQ(body_of(control, panel_request("GET", "/api/bans?after=1")), "not found");
    // The query is accepted for a GET of a list; with a POST the same path matches no route.
    EXPECT_EQ(body_of(control, panel_request("POST", "/api/events?after=1", "{}")), "not found");
}

// Identical refusals within the fold interval are one entry with their count: in the ring, in the
// JSON the panel reports, and in the store's row, whether the raised count finds the entry still
// waiting for the loop or already handed to the store.
TEST(Audit, IdenticalRefusalsWithinTheIntervalAreOneEntryWithTheirCount) {
    // The fields that vary between the cases; the route is the same for all of them and is filled
    // in below.
    struct Step {
        records::UnixSeconds time;
        std::string by;
        std::string from;
        std::string params;
        std::string outcome;
    };
    const Step first{1000, "mo", "127.0.0.5", "{}", "forbidden"};
    // Copies the first step and changes one field, so each case shows what that field alone does
    // to the folding.
    const auto with = [&](auto change) {
        Step step = first;
        change(step);
        return step;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> entries;  // "seq outcome xcount", oldest first
    };
    // The interval is 60 s from the entry's first refusal, not from its latest repeat: 1000, 1010
    // and 1059 make one entry, but after 1000 and 1030 a refusal at 1060 opens the second, which
    // 1070 then joins. A time before the entry's own, such as 990, does not fold. A repeat finds
    // its entry even when another login's refusal or an accepted command was entered in between,
    // and keeps that entry's number.
    const std::vector<Case> cases = {
        {"the same login, the same refusal",
         {first, with([](Step& s) { s.time = 1010; }), with([](Step& s) { s.time = 1059; })},
         {"1 forbidden x3"}},
        {"another refusal",
         {first, with([](Step& s) { s.outcome = "invalid_target"; })},
         {"1 forbidden x1", "2 invalid_target x1"}},
        {"another login",
         {first, with([](Step& s) { s.by = "ola"; }), first},
         {"1 forbidden x2", "2 forbidden x1"}},
        {"another address",
         {first, with([](Step& s) { s.from = "127.0.0.6"; })},
         {"1 forbidden x1", "2 forbidden x1"}},
        {"another body",
         {first, with([](Step& s) { s.params = R"({"x":1})"; })},
         {"1 forbidden x1", "2 forbidden x1"}},
        {"a new interval, a new entry",
         {first, with([](Step& s) { s.time = 1030; }), with([](Step& s) { s.time = 1060; }),
          with([](Step& s) { s.time = 1070; })},
         {"1 forbidden x2", "2 forbidden x2"}},
        {"the wall clock set back",
         {first, with([](Step& s) { s.time = 990; })},
         {"1 forbidden x1", "2 forbidden x1"}},
        {"accepted commands one by one",
         {with([](Step& s) { s.outcome = "ok"; }), with([](Step& s) { s.outcome = "ok"; })},
         {"1 ok x1", "2 ok x1"}},
        {"an accepted command between the repeats",
         {first, with([](Step& s) { s.outcome = "ok"; }), first},
         {"1 forbidden x2", "2 ok x1"}},
    };
    // Each case runs twice. Handing over at the end finds the raised count still in the queue;
    // handing over at each step means the row was already written when the repeat arrives.
    for (const bool handed_at_each_step : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}, handed to the store {}", c.name,
                                     handed_at_each_step ? "at each step" : "at the end"));
            control::ControlState state;
            auto opened = store::open_database(store::StoreSettings{});
            ASSERT_TRUE(std::holds_alternative<store::OpenedDatabase>(opened));
            // The reference points into what was opened above, so that object must live as long as
            // the database is used.
            store::Database& database = *std::get<store::OpenedDatabase>(opened);
            // As the loop does at its periodic run.
            const auto hand_to_store = [&] {
                // An entry can come through here more than once with the same number and a higher
                // count. The store must then update its row and not add one, or the stored list
                // below would be longer than the ring.
                for (const records::AuditRecord& entry : state.audit_unstored)
                    EXPECT_EQ(database.apply(store::AddAudit{entry}), std::nullopt);
                // Emptied after each handover, so whatever is in the queue next time is new or has
                // changed.
                state.audit_unstored.clear();
            };
            for (const Step& step : c.steps) {
                records::AuditRecord entry;
                entry.time = step.time;
                entry.by = step.by;
                entry.from = step.from;
                entry.route = "POST /api/world";
                entry.params = step.params;
                // The number, the outcome and the count are settled in this call, which either
                // adds the entry or raises the count of an earlier one.
                audit(state, entry, step.outcome);
                if (handed_at_each_step) hand_to_store();
            }
            hand_to_store();
            // Generic, so the same lines are made from the ring and from the list read back, and
            // both are held to one expectation.
            const auto shown = [](const auto& entries) {
                std::vector<std::string> lines;
                for (const records::AuditRecord& entry : entries)
                    lines.push_back(
                        fmt::format("{} {} x{}", entry.seq, entry.outcome, entry.count));
                return lines;
            };
            EXPECT_EQ(shown(state.audit), c.entries);
            // The limit is above the number of entries in any case, so nothing is cut off, and the
            // rows must come back oldest first like the ring.
            auto stored = database.recent_audit(10);
            ASSERT_TRUE(std::holds_alternative<std::vector<records::AuditRecord>>(stored));
            EXPECT_EQ(shown(std::get<std::vector<records::AuditRecord>>(stored)), c.entries);
            // The count is a key of a folded entry only.
            const std::string report = build_audit_report(state.audit, 0);
            for (const records::AuditRecord& entry : state.audit) {
                // The closing brace is part of the comparison, so an unwanted key after the
                // outcome would fail. A count of 3 must end with "outcome":"forbidden","count":3}
                // and a single one with the outcome and the brace.
                const std::string tail =
                    fmt::format("\"outcome\":\"{}\"{}}}", entry.outcome,
                                entry.count > 1 ? fmt::format(",\"count\":{}", entry.count) : "");
                // Cuts the report at this entry's number first, so the outcome found next is its
                // own and not an earlier entry's. A number missing from the report makes substr
                // throw, which fails the test.
                const std::string from_seq =
                    report.substr(report.find(fmt::format("{{\"seq\":{},", entry.seq)));
                EXPECT_EQ(from_seq.substr(from_seq.find("\"outcome\""), tail.size()), tail)
                    << report;
            }
        }
    }
}

}  // namespace
}  // namespace dartem::webpanel
