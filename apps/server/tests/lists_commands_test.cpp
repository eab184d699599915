// The panel's commands on the announcements and the allowed players: what each accepts, what it
// lists at once, and the request it queues for the loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "control/limits.hpp"
#include "webpanel/commands.hpp"

namespace dartem::webpanel {
namespace {

using control::ControlState;

// Acts in the commands that record who gave them. The name differs from the "panel" of the entries
// listed beforehand, so the expected texts show whether a command rewrote the author.
const Actor ADMIN{"ola", 1'700'000'000, {}};

// Writes both lists as one text, announcements first and each in stored order, so that a single
// comparison covers content, order and author. The announcements' numbers are left out: the
// command picks the number of a new one, so a table could not state it.
std::string listed(const ControlState& state) {
    std::string text;
    for (const records::AnnouncementRecord& a : state.announcements)
        text += fmt::format("'{}' every {} {} by {};", a.text, a.interval_minutes,
                            a.enabled ? "on" : "off", a.by);
    for (const records::AllowedPlayerRecord& p : state.allowed_players)
        text += fmt::format("{} '{}' by {};", p.ip, p.name, p.by);
    return text;
}

// Writes the queue in order, in the same manner. Four kinds of request are told apart here, and
// one of another kind would add nothing to the text.
std::string queued(const ControlState& state) {
    std::string text;
    for (const control::AdminRequest& request : state.pending_requests) {
        // get_if gives null when the request holds another kind, which passes it on to the next
        // branch.
        if (const auto* put = std::get_if<control::AnnounceRequest>(&request)) {
            text += fmt::format("announce '{}';", put->announcement.text);
        } else if (std::holds_alternative<control::UnannounceRequest>(request)) {
            text += "unannounce;";
        } else if (const auto* allow = std::get_if<control::AllowRequest>(&request)) {
            // The request carries a parsed address and needs to_text, while the list holds the
            // address as text already. A mapped address must therefore come out as IPv4 in both
            // places.
            text += fmt::format("allow {} '{}';", records::to_text(allow->ip), allow->player.name);
        } else if (const auto* disallow = std::get_if<control::DisallowRequest>(&request)) {
            text += fmt::format("disallow {};", records::to_text(disallow->ip));
        }
    }
    return text;
}

// One announcement "a" (every 5 minutes, on) and one allowed address, 127.0.0.5 "Ala", listed
// before each command.
ControlState with_one_of_each() {
    ControlState state;
    // The number 42 is the one the update and remove cases name; 43 and 7 stand for numbers not
    // listed.
    state.announcements.push_back({42, "a", 5, true, "panel", 1});
    state.allowed_players.push_back({"127.0.0.5", "Ala", "panel", 1});
    return state;
}

using Apply = Outcome (*)(ControlState&, const Json&);

// This and the next two bind ADMIN, so that commands taking an actor fit the Apply pointer. The
// remove and disallow commands have that shape already and go into the tables directly.
Outcome announce(ControlState& state, const Json& body) {
    return apply_announce(state, body, ADMIN);
}
Outcome update(ControlState& state, const Json& body) {
    return apply_announcement_update(state, body, ADMIN);
}
Outcome allow(ControlState& state, const Json& body) {
    return apply_allow(state, body, ADMIN);
}

// Each case starts from the same two entries, applies one body and compares three things: the
// outcome, both lists and the queue. The comparison of the lists matters as much for a refusal,
// since a command that changed something before finding a bad key would show there.
TEST(ListCommands, EachChecksItsBodyListsAtOnceAndQueuesItsRequest) {
    struct Case {
        std::string name;
        Apply apply;
        std::string body;
        Outcome outcome;
        std::string listed_after;  // after the one of each listed before
        // Empty for a refused command: nothing may reach the loop unless the lists changed too.
        std::string queued;
    };
    // What the lists read when nothing has changed, expected after the refusals.
    const std::string before = "'a' every 5 on by panel;127.0.0.5 'Ala' by panel;";
    const std::string ala = "127.0.0.5 'Ala' by panel;";
    // Built from the limit itself, so it is the longest text accepted; the case that adds one more
    // x is one byte past it.
    const std::string text_200(control::MAX_TEXT_BYTES, 'x');
    const std::vector<Case> cases = {
        {"announce", announce, R"({"text":"b","interval_minutes":1})", Outcome::Accepted,
         "'a' every 5 on by panel;'b' every 1 on by ola;" + ala, "announce 'b';"},
        {"announce off, a day apart", announce,
         R"({"text":"b","interval_minutes":1440,"enabled":false})", Outcome::Accepted,
         "'a' every 5 on by panel;'b' every 1440 off by ola;" + ala, "announce 'b';"},
        {"announce a whole chat line", announce,
         R"({"text":")" + text_200 + R"(","interval_minutes":2})", Outcome::Accepted,
         "'a' every 5 on by panel;'" + text_200 + "' every 2 on by ola;" + ala,
         "announce '" + text_200 + "';"},
        {"announce past a chat line", announce,
         R"({"text":")" + text_200 + R"(x","interval_minutes":2})", Outcome::InvalidAnnouncement,
         before, ""},
        {"announce blank", announce, R"({"text":" \t","interval_minutes":2})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce without text", announce, R"({"interval_minutes":2})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce without minutes", announce, R"({"text":"b"})", Outcome::InvalidAnnouncement,
         before, ""},
        {"announce 0 minutes", announce, R"({"text":"b","interval_minutes":0})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce past a day", announce, R"({"text":"b","interval_minutes":1441})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce minutes as text", announce, R"({"text":"b","interval_minutes":"5"})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce minutes with a fraction", announce, R"({"text":"b","interval_minutes":1.5})",
         Outcome::InvalidAnnouncement, before, ""},
        {"announce enabled as a number", announce,
         R"({"text":"b","interval_minutes":1,"enabled":1})", Outcome::InvalidAnnouncement, before,
         ""},
        {"update the text", update, R"({"id":42,"text":"nowy"})", Outcome::Accepted,
         "'nowy' every 5 on by ola;" + ala, "announce 'nowy';"},
        {"turn off", update, R"({"id":42,"enabled":false})", Outcome::Accepted,
         "'a' every 5 off by ola;" + ala, "announce 'a';"},
        {"update the minutes", update, R"({"id":42,"interval_minutes":60})", Outcome::Accepted,
         "'a' every 60 on by ola;" + ala, "announce 'a';"},
        {"update nothing", update, R"({"id":42})", Outcome::InvalidAnnouncement, before, ""},
        {"update with one bad key changes no other", update,
         R"({"id":42,"text":"nowy","interval_minutes":0})", Outcome::InvalidAnnouncement, before,
         ""},
        {"update an unknown number", update, R"({"id":43,"text":"nowy"})",
         Outcome::UnknownAnnouncement, before, ""},
        {"update without a number", update, R"({"text":"nowy"})", Outcome::UnknownAnnouncement,
         before, ""},
        {"remove", apply_announcement_remove, R"({"id":42})", Outcome::Accepted, ala,
         "unannounce;"},
        {"remove an unknown number", apply_announcement_remove, R"({"id":7})",
         Outcome::UnknownAnnouncement, before, ""},
        {"remove by a number as text", apply_announcement_remove, R"({"id":"42"})",
         Outcome::UnknownAnnouncement, before, ""},
        {"allow", allow, R"({"ip":"127.0.0.6","name":"Bob"})", Outcome::Accepted,
         "'a' every 5 on by panel;" + ala + "127.0.0.6 'Bob' by ola;", "allow 127.0.0.6 'Bob';"},
        {"allow without a note, in the order of the addresses' texts", allow,
         R"({"ip":" 127.0.0.10 "})", Outcome::Accepted,
         "'a' every 5 on by panel;127.0.0.10 '' by ola;" + ala, "allow 127.0.0.10 '';"},
        {"allow an IPv4-mapped address as IPv4", allow, R"({"ip":"::ffff:127.0.0.7"})",
         Outcome::Accepted, "'a' every 5 on by panel;" + ala + "127.0.0.7 '' by ola;",
         "allow 127.0.0.7 '';"},
        {"allow a listed address again replaces its note", allow,
         R"({"ip":"127.0.0.5","name":"Ala K."})", Outcome::Accepted,
         "'a' every 5 on by panel;127.0.0.5 'Ala K.' by ola;", "allow 127.0.0.5 'Ala K.';"},
        {"allow a network", allow, R"({"ip":"127.0.0.0/8"})", Outcome::InvalidIp, before, ""},
        {"allow without an address", allow, R"({"name":"Bob"})", Outcome::InvalidIp, before, ""},
        {"allow a note past a nick", allow,
         R"({"ip":"127.0.0.6","name":")" + std::string(33, 'n') + R"("})", Outcome::InvalidName,
         before, ""},
        {"allow a note that is no text", allow, R"({"ip":"127.0.0.6","name":5})",
         Outcome::InvalidName, before, ""},
        {"disallow", apply_disallow, R"({"ip":"127.0.0.5"})", Outcome::Accepted,
         "'a' every 5 on by panel;", "disallow 127.0.0.5;"},
        {"disallow one not listed", apply_disallow, R"({"ip":"127.0.0.6"})", Outcome::NotListed,
         before, ""},
        {"disallow no address", apply_disallow, R"({"ip":"Ala"})", Outcome::InvalidIp, before, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.body);
        // A fresh state for each case, so that no case sees the changes or the queue of an earlier
        // one.
        ControlState state = with_one_of_each();
        EXPECT_EQ(c.apply(state, Json::parse(c.body)), c.outcome);
        EXPECT_EQ(listed(state), c.listed_after);
        EXPECT_EQ(queued(state), c.queued);
    }
}

// Brings a list or the queue to its limit first, then applies one command. The cases come in pairs
// where the edge matters: at the cap and one below it, or a new address and a listed one with the
// list full.
TEST(ListCommands, TheListsAndTheQueueHaveTheirBounds) {
    struct Case {
        std::string name;
        Apply apply;
        std::string body;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*fill)(ControlState&);
        Outcome outcome;
    };
    // With the queue full the answer is Busy even though both lists are empty and have room. The
    // request could not be queued, so the entry must not be listed either.
    const std::vector<Case> cases = {
        {"an announcement past the cap", announce, R"({"text":"b","interval_minutes":1})",
         [](ControlState& s) {
             // Runs up to and including the cap, so the list is exactly full and the command would
             // add one too many.
             for (std::uint64_t id = 1; id <= control::MAX_ANNOUNCEMENTS; ++id)
                 s.announcements.push_back({id, "a", 5, true, "panel", 1});
         },
         Outcome::TooManyAnnouncements},
        {"an announcement one below the cap", announce, R"({"text":"b","interval_minutes":1})",
         [](ControlState& s) {
             // Stops one short of the cap, so the command fills the last place.
             for (std::uint64_t id = 1; id < control::MAX_ANNOUNCEMENTS; ++id)
                 s.announcements.push_back({id, "a", 5, true, "panel", 1});
         },
         Outcome::Accepted},
        {"a new address past the cap", allow, R"({"ip":"::1"})",
         [](ControlState& s) {
             for (std::size_t i = 0; i < control::MAX_ALLOWED_PLAYERS; ++i)
                 s.allowed_players.push_back(
                     {fmt::format("127.0.{}.{}", i / 250, i % 250 + 1), "", "panel", 1});
         },
         Outcome::TooManyAllowedPlayers},
        {"a listed address at the cap", allow, R"({"ip":"127.0.0.1","name":"x"})",
         [](ControlState& s) {
             for (std::size_t i = 0; i < control::MAX_ALLOWED_PLAYERS; ++i)
                 s.allowed_players.push_back(
                     {fmt::format("127.0.{}.{}", i / 250, i % 250 + 1), "", "panel", 1});
         },
         Outcome::Accepted},
        {"an announcement while the queue is full", announce,
         R"({"text":"b","interval_minutes":1})",
         [](ControlState& s) { s.pending_requests.resize(control::MAX_PENDING_REQUESTS); },
         Outcome::Busy},
        {"an address while the queue is full", allow, R"({"ip":"127.0.0.9"})",
         [](ControlState& s) { s.pending_requests.resize(control::MAX_PENDING_REQUESTS); },
         Outcome::Busy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControlState state;
        c.fill(state);
        // Taken after the fill and before the command, as the sizes a refusal has to leave alone.
        const auto announcements = state.announcements.size();
        const auto allowed = state.allowed_players.size();
        EXPECT_EQ(c.apply(state, Json::parse(c.body)), c.outcome);
        // Accepted cases are left out because their sizes may differ: a new entry adds one, a
        // replaced one adds none.
        if (c.outcome != Outcome::Accepted) {
            EXPECT_EQ(state.announcements.size(), announcements);
            EXPECT_EQ(state.allowed_players.size(), allowed);
        }
    }
}

// Fills the list through the command itself, then checks the numbers it gave out. A number has to
// survive the trip to the page and back, or a later update or removal would name another
// announcement.
TEST(ListCommands, EachNewAnnouncementHasANumberOfItsOwnThatAPageNumberHoldsExactly) {
    ControlState state;
    // Goes exactly to the cap, so the last round must still be accepted.
    for (int i = 0; i < static_cast<int>(control::MAX_ANNOUNCEMENTS); ++i)
        ASSERT_EQ(announce(state, Json::parse(R"({"text":"b","interval_minutes":1})")),
                  Outcome::Accepted);
    for (std::size_t i = 0; i < state.announcements.size(); ++i) {
        const std::uint64_t id = state.announcements[i].id;
        EXPECT_NE(id, 0u);
        // A page's number is a double, which holds whole numbers exactly up to 2^53. The 1 is made
        // 64 bits wide because shifting a 32-bit int by 53 is undefined.
        EXPECT_LT(id, std::uint64_t{1} << 53);
        // Listed by number, each once.
        if (i > 0) {
            // A strict comparison of neighbours proves both order and uniqueness for the whole
            // list, with no need to compare every pair.
            EXPECT_LT(state.announcements[i - 1].id, id);
        }
    }
}

}  // namespace
}  // namespace dartem::webpanel
