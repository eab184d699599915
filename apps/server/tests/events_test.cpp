/*
 * Checks the event log: what players and the server do becomes numbered entries with wall times,
 * which reach both the control state that the panel reads and the sink for records. Server actions
 * start as requests in the control state, and a periodic run carries them out. Entries are
 * compared as whole lines of text, so a wrong number, time, name or address shows up at once.
 */
#include "game/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "dartem/net/codec.hpp"
#include "game/turn.hpp"
#include "game_fixture.hpp"
#include "store/write_sink.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

// An event without an address leaves two spaces in a row, as in "chat #0 'SERVER'  'od serwera'",
// and the expected lines must keep both.
std::string describe(const records::EventRecord& event) {
    return fmt::format("{} {} {} #{} '{}' {} '{}'", event.seq, event.time, event.kind,
                       event.player_id, event.name, event.ip, event.text);
}

// Keeps the sequence numbers of the events handed over and lets other kinds of write pass,
// answering true to them all.
class KeptEvents final : public store::WriteSink {
  public:
    bool submit(store::Write write) override {
        if (const auto* event = std::get_if<store::AddEvent>(&write))
            seqs.push_back(event->event.seq);
        return true;
    }
    std::vector<std::uint64_t> seqs;
};

class EventsTest : public testing::GameTest {
  protected:
    // The wall time given here belongs to the game's start, so at(3s) is expected as 1700000003.
    // The base is constructed before kept, so its constructor may store this pointer but not use
    // it.
    EventsTest()
        : GameTest(GameSettings{}, GameRecords{.records = &kept, .wall_at_start = 1'700'000'000}) {}
    // Only puts the request in line under the lock; nothing comes of it until a periodic run.
    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    // The lines are built while the lock is held and returned as copies, so they can be compared
    // after it is released.
    std::vector<std::string> listed() {
        return control.with_lock([](const control::ControlState& state) {
            std::vector<std::string> lines;
            for (const records::EventRecord& event : state.events)
                lines.push_back(describe(event));
            return lines;
        });
    }
    KeptEvents kept;
    const sys::SocketAddress ala = address("127.0.0.2", 1000);
    const sys::SocketAddress bob = address("127.0.0.3", 1000);
};

TEST_F(EventsTest, WhatHappensIsListedInOrderWithWallTimesAndKept) {
    admit(ala, "Ala", at(1s));
    admit(bob, "Bob", at(2s));
    deliver(ala, net::Chat{0, "", "cześć"}, at(3s));
    // These six requests are carried out in one run, in the order queued, and so share the time
    // 1700000004. The warning has to come before the kick, which removes Bob.
    queue(control::ChatRequest{"od serwera"});
    queue(control::WorldRequest{0xabc, 6, 30});
    queue(control::WarnRequest{2, "spam", "ola", 0});
    queue(control::KickRequest{2, "AFK"});
    // Nobody in the game has this address, so its ban and unban are listed with player 0 and no
    // name.
    const records::IpAddress old = records::parse_ip("127.0.0.9").value();
    queue(control::BanRequest{0, 5, "stary", old});
    queue(control::UnbanRequest{old});
    run_periodic_tasks(game, at(4s));
    // Published at the next run; the time-out a run later still.
    run_periodic_tasks(game, at(4s + 100ms));
    // Ala was last heard at 3 s and is timed out here, after six seconds of silence. Bob was
    // kicked at 4 s and must not get a time-out entry as well.
    run_periodic_tasks(game, at(9s));
    run_periodic_tasks(game, at(9s + 100ms));
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "1 1700000001 join #1 'Ala' 127.0.0.2 ''",
                            "2 1700000002 join #2 'Bob' 127.0.0.3 ''",
                            "3 1700000003 chat #1 'Ala' 127.0.0.2 'cześć'",
                            "4 1700000004 chat #0 'SERVER'  'od serwera'",
                            "5 1700000004 world #0 ''  '06:30 0xabc'",
                            "6 1700000004 warn #2 'Bob' 127.0.0.3 'spam'",
                            "7 1700000004 kick #2 'Bob' 127.0.0.3 'AFK'",
                            "8 1700000004 ban #0 '' 127.0.0.9 'for 5 min: stary'",
                            "9 1700000004 unban #0 '' 127.0.0.9 ''",
                            "10 1700000009 timeout #1 'Ala' 127.0.0.2 ''",
                        }));
    EXPECT_EQ(kept.seqs, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Through the loop's own turn as through the tests' dispatch: an event carries the time of the
// turn it happened in, not that of the periodic run before it.
TEST_F(EventsTest, AnEventInTheLoopsTurnCarriesThatTurnsTime) {
    handle_datagram(game, net::encode_message(net::Join{"Ala"}), ala, at(3s));
    // Wall times are whole seconds: 5.1 s after the start is listed as 1700000005.
    handle_datagram(game, net::encode_message(net::Chat{0, "", "hej"}), ala, at(5s + 100ms));
    EXPECT_EQ(listed(), (std::vector<std::string>{
                            "1 1700000003 join #1 'Ala' 127.0.0.2 ''",
                            "2 1700000005 chat #1 'Ala' 127.0.0.2 'hej'",
                        }));
}

TEST_F(EventsTest, ThePanelHoldsTheLatestThousand) {
    // Five more than the ring holds, so the five oldest fall out. Sequence numbers start at 1 but
    // the texts at 0, which is why the first entry left is number 6 with text '5'.
    for (int i = 0; i < 1005; ++i)
        note_event(game, START, "chat", 0, "SERVER", {}, std::to_string(i));
    run_periodic_tasks(game, at(1s));
    const auto events = listed();
    ASSERT_EQ(events.size(), control::EVENT_RING_SIZE);
    EXPECT_EQ(events.front(), "6 1700000000 chat #0 'SERVER'  '5'");
    EXPECT_EQ(events.back(), "1005 1700000000 chat #0 'SERVER'  '1004'");
}

}  // namespace
}  // namespace dartem::game
