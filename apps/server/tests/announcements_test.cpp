/*
 * Checks when recurring server announcements fall due, first on the bare schedule with made-up
 * times and then through the game's periodic run. The table tests load records into a schedule,
 * ask it what is due at chosen times and compare the texts; asking also takes the turn, so the
 * times within a case must rise. The game tests queue an admin request in the shared control
 * state, call the periodic run as the loop would, and read the result from two recorders: the
 * datagram sink for what players get, and a write sink for what goes to the records.
 */
#include "game/announcements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "fake_database.hpp"
#include "game_fixture.hpp"
#include "store/write_sink.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sent;
using testing::sorted;

// Every time in the table tests is an offset from this fixed point, so no result depends on the
// real clock.
constexpr TimePoint START = TimePoint{} + std::chrono::hours(1);

records::AnnouncementRecord announcement(std::uint64_t id, std::string text, std::uint32_t minutes,
                                         bool enabled = true) {
    return records::AnnouncementRecord{id, std::move(text), minutes, enabled, "ola", 0};
}

// One look at the schedule: what is due at `at` after the start, after `change` (if any).
struct Step {
    // Counted from the start, not from the step before.
    std::chrono::milliseconds at;
    std::vector<std::string> due;
};

struct ScheduleCase {
    std::string name;
    std::vector<records::AnnouncementRecord> listed;
    std::vector<Step> steps;
};

// The first look after loading sends at once and fixes the turns. With a one-minute interval, a
// run at 60,150 ms takes the turn of 60,000 ms and the next stays at 120,000 ms, so lateness does
// not add up. A run at 600,000 ms has missed many turns but sends one line, and the next comes at
// 660,000 ms.
TEST(Announcements, EachIsDueAtTheFirstRunThenEveryIntervalFromItsTurn) {
    const std::vector<ScheduleCase> cases = {
        {"a new one at once, then every interval",
         {announcement(1, "a", 2)},
         {{0ms, {"a"}}, {119'999ms, {}}, {120'000ms, {"a"}}, {239'999ms, {}}, {240'000ms, {"a"}}}},
        {"a late run does not push the next turn back",
         {announcement(1, "a", 1)},
         {{0ms, {"a"}}, {60'150ms, {"a"}}, {119'999ms, {}}, {120'000ms, {"a"}}}},
        {"a run held up past several turns sends once, and the next one interval later",
         {announcement(1, "a", 1)},
         {{0ms, {"a"}}, {600'000ms, {"a"}}, {659'999ms, {}}, {660'000ms, {"a"}}}},
        {"one that is off is never sent",
         {announcement(1, "a", 1, false)},
         {{0ms, {}}, {60'000ms, {}}, {3'600'000ms, {}}}},
        {"each keeps its own interval, in the list's order",
         {announcement(1, "co minutę", 1), announcement(2, "co trzy", 3)},
         {{0ms, {"co minutę", "co trzy"}},
          {60'000ms, {"co minutę"}},
          {120'000ms, {"co minutę"}},
          {180'000ms, {"co minutę", "co trzy"}}}},
        {"the longest interval is a day",
         {announcement(1, "dzień", 1440)},
         {{0ms, {"dzień"}}, {86'399'999ms, {}}, {86'400'000ms, {"dzień"}}}},
    };
    for (const ScheduleCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncementSchedule schedule;
        replace_announcements(schedule, c.listed);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(fmt::format("at {} ms", step.at.count()));
            // This call changes the schedule as well as reading it: a text it returns has had its
            // turn and is not returned again before the next one.
            EXPECT_EQ(due_announcements(schedule, START + step.at), step.due);
        }
    }
}

// What a change does to the turns: the schedule has sent both at the start.
struct ChangeCase {
    std::string name;
    // A plain function pointer, so the lambdas in the table can capture nothing and work on the
    // schedule they are given.
    void (*change)(AnnouncementSchedule&);
    std::vector<std::string> due_at_once;   // at the next run, 1 s later
    // Also shows whether a turn was moved: a one-minute record sent again at 1 s is next due at 61
    // s, so it is missing here at 60 s.
    std::vector<std::string> due_a_minute;  // one interval after the start
};

// Changing record 1 to "a2" makes it due at 1 s and moves its next turn to 61 s, so at 60 s "b" is
// alone. Putting an identical record leaves its turn where it was, which is why reading the whole
// list again does not repeat every announcement to the players.
TEST(Announcements, AChangedOneIsDueAgainAtOnceAndTheOthersKeepTheirTurns) {
    const std::vector<ChangeCase> cases = {
        {"nothing changed", [](AnnouncementSchedule&) {}, {}, {"a", "b"}},
        {"a text changed",
         [](AnnouncementSchedule& s) { put_announcement(s, announcement(1, "a2", 1)); },
         {"a2"},
         {"b"}},
        {"an interval changed",
         [](AnnouncementSchedule& s) { put_announcement(s, announcement(2, "b", 5)); },
         {"b"},
         {"a"}},
        {"turned off",
         [](AnnouncementSchedule& s) { put_announcement(s, announcement(1, "a", 1, false)); },
         {},
         {"b"}},
        {"the same record put again",
         [](AnnouncementSchedule& s) { put_announcement(s, announcement(1, "a", 1)); },
         {},
         {"a", "b"}},
        {"removed", [](AnnouncementSchedule& s) { drop_announcement(s, 1); }, {}, {"b"}},
        {"a new one",
         [](AnnouncementSchedule& s) { put_announcement(s, announcement(3, "c", 1)); },
         {"c"},
         {"a", "b"}},
        {"read again from the records with one changed and one removed",
         [](AnnouncementSchedule& s) { replace_announcements(s, {announcement(2, "b2", 1)}); },
         {"b2"},
         {}},
        {"read again unchanged",
         [](AnnouncementSchedule& s) {
             replace_announcements(s, {announcement(1, "a", 1), announcement(2, "b", 1)});
         },
         {},
         {"a", "b"}},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnnouncementSchedule schedule;
        replace_announcements(schedule, {announcement(1, "a", 1), announcement(2, "b", 1)});
        // Takes the first turn of both, so what is due after the change comes from the change and
        // not from the first run.
        ASSERT_EQ(due_announcements(schedule, START), (std::vector<std::string>{"a", "b"}));
        c.change(schedule);
        EXPECT_EQ(due_announcements(schedule, START + 1s), c.due_at_once);
        EXPECT_EQ(due_announcements(schedule, START + 60s), c.due_a_minute);
    }
}

// Stands in for the store: keeps a short label for each write, in the order submitted, and reports
// each as accepted.
class KeptWrites final : public store::WriteSink {
  public:
    bool submit(store::Write write) override {
        labels.push_back(dartem::testing::write_label(write));
        return true;
    }
    std::vector<std::string> labels;
};

class AnnouncementsGameTest : public testing::GameTest {
  protected:
    // The base is constructed before the member whose address it receives, so its constructor may
    // keep the pointer but must not submit a write through it.
    AnnouncementsGameTest() : GameTest(GameSettings{}, GameRecords{.records = &kept}) {}
    // Puts the request where the loop looks for it, under the control lock; nothing happens until
    // the next periodic run picks it up.
    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    // The chat lines sent since the last call; the rest of what was sent is dropped.
    std::vector<std::string> chats() {
        std::vector<std::string> lines;
        for (std::string& line : sink.take()) {
            if (line.find("<- Chat{") != std::string::npos) lines.push_back(std::move(line));
        }
        return lines;
    }
    KeptWrites kept;
};

TEST_F(AnnouncementsGameTest, TheLoopSendsEveryPlayerAServerChatLineAtEachTurnAndKeepsTheChanges) {
    const auto ala = address("127.0.0.2", 1000);
    const auto bob = address("127.0.0.3", 1000);
    admit(ala, "Ala", at(0ms));
    admit(bob, "Bob", at(0ms));
    kept.labels.clear();
    const net::Chat line{0, "SERVER", "Witajcie na serwerze"};
    // Sorted, as are the results, so the test does not depend on the order in which the players
    // are served.
    const std::vector<std::string> both = sorted({sent(ala, line), sent(bob, line)});

    queue(control::AnnounceRequest{announcement(7, "Witajcie na serwerze", 1)});
    // One run both takes the request from the queue and sends the new line, so the first turn is
    // at 200 ms.
    run_periodic_tasks(game, at(200ms));
    EXPECT_EQ(sorted(chats()), both);
    // The record is written before the chat event of its first sending, and two recipients make
    // one chat event, not two.
    EXPECT_EQ(kept.labels, (std::vector<std::string>{"announce Witajcie na serwerze",
                                                     "chat Witajcie na serwerze"}));

    // A run every 200 ms, as the loop makes them, with both players talking.
    std::vector<std::string> sends;
    // With the first turn at 200 ms, the next two fall at 60,200 and 120,200 ms. The loop stops
    // right on the second, and each line is labelled with its run, so an extra or shifted sending
    // would show.
    for (auto t = 400ms; t <= 120'200ms; t += 200ms) {
        deliver(ala, net::Ping{1}, at(t));
        deliver(bob, net::Ping{1}, at(t));
        run_periodic_tasks(game, at(t));
        for (const std::string& chat : chats())
            sends.push_back(fmt::format("{} ms: {}", t.count(), chat));
    }
    EXPECT_EQ(sorted(sends), sorted({"60200 ms: " + both[0], "60200 ms: " + both[1],
                                     "120200 ms: " + both[0], "120200 ms: " + both[1]}));

    kept.labels.clear();
    queue(control::UnannounceRequest{7});
    // The removed announcement would have been due at 180,200 ms, so silence at 181 s shows that
    // it is gone and not merely waiting.
    run_periodic_tasks(game, at(121s));
    deliver(ala, net::Ping{1}, at(181s));
    deliver(bob, net::Ping{1}, at(181s));
    run_periodic_tasks(game, at(181s));
    EXPECT_EQ(chats(), std::vector<std::string>{});
    // Beside the removal, only the minute's last-seen times of the two sessions.
    EXPECT_EQ(kept.labels, (std::vector<std::string>{"unannounce 7", "seen 2"}));
}

TEST_F(AnnouncementsGameTest, ATurnWithNobodyOnTheServerPassesWithoutAChatEvent) {
    queue(control::AnnounceRequest{announcement(7, "pusto", 1)});
    run_periodic_tasks(game, at(200ms));
    EXPECT_EQ(kept.labels, std::vector<std::string>{"announce pusto"});
    // Its turn was taken: a player joining now waits for the next one.
    admit(address("127.0.0.2", 1000), "Ala", at(1s));
    // The turn at 200 ms was used up with nobody there, so the next is at 60,200 ms and the player
    // who joined at 1 s gets nothing yet.
    run_periodic_tasks(game, at(1s + 200ms));
    EXPECT_EQ(chats(), std::vector<std::string>{});
}

}  // namespace
}  // namespace dartem::game
