#include "app/fleet_refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/control_and_listeners.hpp"
#include "fake_database.hpp"
#include "game/ban_inbox.hpp"
#include "game/bans.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/periodic.hpp"
#include "game_fixture.hpp"
#include "records/ip_address.hpp"
#include "store/writer.hpp"

namespace dartem::app {
namespace {

using namespace std::chrono_literals;
using game::TimePoint;

constexpr std::size_t QUEUE_CAPACITY = 4;
constexpr TimePoint START = TimePoint{} + std::chrono::hours(1);
constexpr store::UnixSeconds WALL = 1'700'000'000;

TimePoint at(std::chrono::milliseconds since_start) {
    return START + since_start;
}

// One server of a fleet: its game, its store thread (not started until the database answers)
// with a small queue, and the shared database behind it.
struct FleetServer {
    FleetServer()
        : shared(std::make_shared<store::SharedDatabase>(std::move(fake))),
          writer(shared, store_log, store::WriterCounters{}, QUEUE_CAPACITY),
          game{sink,
               log,
               control,
               game::GameSettings{},
               START,
               env,
               game::GameRecords{
                   .records = &writer, .ban_inbox = inbox.get(), .wall_at_start = WALL}} {}

    // The store thread's read of the shared bans, then the loop's next periodic run.
    void read_shared_bans(TimePoint now) {
        refresh(*shared);
        game::run_periodic_tasks(game, now);
    }

    std::unique_ptr<testing::FakeDatabase> fake = std::make_unique<testing::FakeDatabase>();
    testing::FakeDatabase& database = *fake;
    std::shared_ptr<store::SharedDatabase> shared;
    game::testing::RecordingLog store_log;
    store::StoreWriter writer;
    std::shared_ptr<game::BanInbox> inbox = std::make_shared<game::BanInbox>();
    std::function<void(store::SharedDatabase&)> refresh = fleet_refresh(inbox, writer);
    game::testing::RecordingSink sink;
    game::testing::RecordingLog log;
    control::SharedControl control{initial_control_state("127.0.0.1:7777", false)};
    dartem::testing::FakeEnv env;
    game::Game game;
};

const records::IpAddress BANNED = records::parse_ip("127.0.0.9").value();
const records::IpAddress OTHER = records::parse_ip("127.0.0.7").value();

// While the database does not answer and chat fills the store's queue, a ban or unban given here
// is not yet in the shared bans: a read of them must not undo it. Once it is written, the reads
// are taken again.
TEST(FleetRefresh, ABanOrUnbanNotYetWrittenOutlivesAReadOfTheSharedBans) {
    struct Case {
        const char* name;
        std::vector<store::BanRecord> shared_at_start;
        control::AdminRequest request;
        bool refused;  // a join from the address, after the change
        std::string written;
    };
    const store::BanRecord ban{"127.0.0.9", "ewa", "cheat", "panel", WALL, std::nullopt};
    const std::vector<Case> cases = {
        {"a permanent ban",
         {},
         control::BanRequest{0, std::nullopt, "cheat", BANNED, "ewa", "panel", WALL},
         true,
         "ban 127.0.0.9"},
        {"an unban", {ban}, control::UnbanRequest{BANNED}, false, "unban 127.0.0.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FleetServer server;
        server.database.bans = c.shared_at_start;
        game::load_bans(server.game.bans, c.shared_at_start, START, WALL);
        for (int i = 0; i < static_cast<int>(QUEUE_CAPACITY); ++i) {
            game::note_event(server.game, at(10ms), "chat", 1, "ana", "127.0.0.2",
                             "line " + std::to_string(i));
        }
        server.control.with_lock(
            [&](control::ControlState& state) { state.pending_requests.push_back(c.request); });
        game::run_periodic_tasks(server.game, at(100ms));
        EXPECT_EQ(game::refuses_join(server.game.bans, BANNED, at(150ms)), c.refused);

        // The database still holds what it held: the read leaves the change made here.
        server.read_shared_bans(at(300ms));
        EXPECT_EQ(game::refuses_join(server.game.bans, BANNED, at(350ms)), c.refused);
        const auto listed = server.control.with_lock(
            [](const control::ControlState& state) { return state.bans.size(); });
        EXPECT_EQ(listed, c.refused ? 1u : 0u);

        // The database back: the change is written, and the next read holds it.
        ASSERT_EQ(server.writer.start(), std::nullopt);
        ASSERT_TRUE(server.writer.wait_idle(5s));
        const std::vector<std::string> written =
            server.shared->with_lock([&](store::Database&) { return server.database.written; });
        EXPECT_NE(std::find(written.begin(), written.end(), c.written), written.end());
        // Another server's ban, in the same read: it is taken.
        server.shared->with_lock([&](store::Database&) {
            server.database.bans.push_back(
                store::BanRecord{"127.0.0.7", "", "", "alfa", WALL, std::nullopt});
        });
        server.read_shared_bans(at(600ms));
        EXPECT_EQ(game::refuses_join(server.game.bans, BANNED, at(650ms)), c.refused);
        EXPECT_TRUE(game::refuses_join(server.game.bans, OTHER, at(650ms)));
        EXPECT_EQ(server.inbox->take(), std::nullopt);
    }
}

}  // namespace
}  // namespace dartem::app
