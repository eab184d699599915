/*
 * Drives a game through its stop and checks what the players are sent and which records go to the
 * store. The fixture gives the game a sink that turns session and event records into lines of
 * text, so that results compare as strings. A test admits players, delivers packets at times it
 * chooses, then calls begin_stop with the request and finish_stop with the time of the stop. Sent
 * packets and written lines both pile up until take() empties them, so what joining left has to be
 * taken out before the part under test.
 */
#include "game/stop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "game/events.hpp"
#include "game/periodic.hpp"
#include "game_fixture.hpp"
#include "store/write_sink.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sent;
using testing::sorted;

// The wall clock at the game's time zero. A stop 15 seconds into the game is therefore written as
// 1700000015.
constexpr store::UnixSeconds WALL_START = 1'700'000'000;

// The sessions' and events' records handed over, each as a line.
class SessionWrites final : public store::WriteSink {
  public:
    // A write of a kind not listed here is accepted too but leaves no line, so a test does not
    // notice it.
    bool submit(store::Write write) override {
        if (const auto* open = std::get_if<store::OpenSession>(&write)) {
            lines.push_back(fmt::format("open {} {} at {}", open->id, open->name, open->joined));
        } else if (const auto* close = std::get_if<store::CloseSession>(&write)) {
            lines.push_back(
                fmt::format("close {} {} at {}", close->id, close->reason, close->left));
        } else if (const auto* seen = std::get_if<store::SessionsSeen>(&write)) {
            // The pairs are sorted so that the line does not depend on the order in which the game
            // goes through its players. It is a sort of text, 10@ before 9@, and the expected line
            // has to be sorted the same way.
            std::vector<std::string> pairs;
            for (const store::SessionSeen& session : seen->sessions)
                pairs.push_back(fmt::format("{}@{}", session.id, session.seen));
            std::sort(pairs.begin(), pairs.end());
            lines.push_back(fmt::format("seen {}", fmt::join(pairs, " ")));
        } else if (const auto* event = std::get_if<store::AddEvent>(&write)) {
            lines.push_back(fmt::format("event {} {} '{}' at {}", event->event.seq,
                                        event->event.kind, event->event.text, event->event.time));
        }
        // True says that the write was taken; this sink has no limit and refuses nothing.
        return true;
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
    std::vector<std::string> lines;
};

class StopTest : public testing::GameTest {
  protected:
    // The base gets the address of writes before that member is constructed, and outlives it at
    // the end. Nothing may be submitted while GameTest is being constructed or destroyed.
    StopTest()
        : GameTest(GameSettings{}, GameRecords{.records = &writes, .wall_at_start = WALL_START}) {}
    SessionWrites writes;
    const sys::SocketAddress ala = address("127.0.0.2", 1000);
    const sys::SocketAddress bob = address("127.0.0.3", 1000);
};

TEST_F(StopTest, EveryPlayerIsToldAndEachSessionClosedAtTheStopWithItsTruePlayTime) {
    struct Case {
        std::string reason;
        std::string told;
    };
    // A reason of spaces alone counts as none in the message to the players, so no colon follows;
    // the stop's event still records it as it was given.
    const std::vector<Case> cases = {
        {"", "Serwer zostaje zatrzymany"},
        {"restart o 4:00", "Serwer zostaje zatrzymany: restart o 4:00"},
        {"  ", "Serwer zostaje zatrzymany"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // One game serves all three rounds. The stop of the round before has to be cleared, as the
        // first request holds and this round's reason and status would be passed over.
        game.players.clear();
        game.stop.reset();
        // The sequence number has grown with the events of the rounds before, so ten seconds for
        // each number puts this round after the last one, which took five. Time never runs
        // backwards.
        const auto start = 10s * static_cast<int>(game.next_event_seq);
        admit(ala, "Ala", at(start + 1s));
        admit(bob, "Bob", at(start + 2s));
        // The session ids are read now because the stop empties game.players.
        const auto ala_session = find_player(game.players, ala)->session;
        const auto bob_session = find_player(game.players, bob)->session;
        // Both keep playing, so no time-out comes between.
        deliver(ala, net::Ping{1}, at(start + 4s));
        deliver(bob, net::Ping{2}, at(start + 4s));
        run_periodic_tasks(game, at(start + 4s));
        sink.take();
        writes.take();

        begin_stop(game, StopRequest{c.reason, 3});
        finish_stop(game, at(start + 5s));
        const net::Chat told{0, "SERVER", c.told};
        EXPECT_EQ(sorted(sink.take()), sorted({sent(ala, told), sent(bob, told)}));
        const auto stopped = WALL_START + std::chrono::seconds(start + 5s).count();
        // The sessions close at the time of the stop, start + 5s, and not when the players were
        // last heard from, a second earlier. The stop's event has the number after Bob's session,
        // since sessions and events draw on one sequence.
        EXPECT_EQ(
            sorted(writes.take()),
            sorted({fmt::format("close {} server_stop at {}", ala_session, stopped),
                    fmt::format("close {} server_stop at {}", bob_session, stopped),
                    fmt::format("event {} stop '{}' at {}", bob_session + 1, c.reason, stopped)}));
        EXPECT_TRUE(game.players.empty());
        EXPECT_EQ(game.metrics.players.load(), 0u);
        ASSERT_TRUE(game.stop);
        // The request outlives finish_stop, so the exit status can still be read afterwards.
        EXPECT_EQ(game.stop->exit_status, 3);
    }
}

// The second request changes nothing: its status 0 must not replace the 2 that came with the first
// reason.
TEST_F(StopTest, TheFirstRequestHoldsItsReasonAndExitStatus) {
    begin_stop(game, StopRequest{"pierwszy", 2});
    begin_stop(game, StopRequest{"drugi", 0});
    ASSERT_TRUE(game.stop);
    EXPECT_EQ(game.stop->reason, "pierwszy");
    EXPECT_EQ(game.stop->exit_status, 2);
}

TEST_F(StopTest, RequestsQueuedByThePanelAreCarriedOutBeforeThePlayersAreTold) {
    admit(ala, "Ala", at(1s));
    // The queue belongs to the state shared with the panel, so it is filled under its lock.
    control.with_lock([](control::ControlState& state) {
        state.pending_requests.push_back(control::ChatRequest{"do zobaczenia"});
    });
    writes.take();
    begin_stop(game, StopRequest{});
    finish_stop(game, at(1500ms));
    // Compared without sorting, as the order is the point: the queued chat goes out first.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(ala, net::Chat{0, "SERVER", "do zobaczenia"}),
                               sent(ala, net::Chat{0, "SERVER", "Serwer zostaje zatrzymany"}),
                           }));
}

// Written at most once a minute, each player with the time it was last heard from; a crash then
// costs a stay at most that minute.
TEST_F(StopTest, TheSessionsLastSeenTimesAreWrittenTogetherOnceAMinute) {
    admit(ala, "Ala", at(1s));
    admit(bob, "Bob", at(2s));
    const auto ala_session = find_player(game.players, ala)->session;
    const auto bob_session = find_player(game.players, bob)->session;
    writes.take();
    struct Step {
        std::chrono::milliseconds at;
        std::vector<std::string> written;
    };
    // Builds the expected line from times in the game: 58s for Ala becomes 1700000058 after her
    // session id.
    const auto seen = [&](std::chrono::seconds ala_at, std::chrono::seconds bob_at) {
        std::vector<std::string> pairs = {
            fmt::format("{}@{}", ala_session, WALL_START + ala_at.count()),
            fmt::format("{}@{}", bob_session, WALL_START + bob_at.count())};
        std::sort(pairs.begin(), pairs.end());
        return std::vector<std::string>{fmt::format("seen {}", fmt::join(pairs, " "))};
    };
    // 59.9s and 119.9s fall just short of a whole minute and write nothing, 60s and 120s write.
    // The times written are those of the last packets, two seconds before the step for Ala and one
    // for Bob: 58 and 59 at 60s.
    const std::vector<Step> steps = {
        {59'900ms, {}}, {60s, seen(58s, 59s)}, {90s, {}}, {119'900ms, {}}, {120s, seen(118s, 119s)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        // Each keeps playing, a second apart; the last heard of them is what is written.
        deliver(ala, net::Ping{1}, at(step.at - 2s));
        deliver(bob, net::Ping{2}, at(step.at - 1s));
        run_periodic_tasks(game, at(step.at));
        std::vector<std::string> written;
        for (const std::string& line : writes.take()) {
            // Records of other kinds may be handed over as well; only the last-seen lines count
            // here.
            if (line.starts_with("seen ")) written.push_back(line);
        }
        EXPECT_EQ(written, step.written);
    }
}

}  // namespace
}  // namespace dartem::game
