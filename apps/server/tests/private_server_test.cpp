// The private server's join check, the allowed players' list the loop keeps from the panel's
// requests, and a fleet's read of the lists taken by the loop.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fake_database.hpp"
#include "game/list_inbox.hpp"
#include "game_fixture.hpp"
#include "store/write_sink.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;

records::AllowedPlayerRecord allowed(std::string ip, std::string name = {}) {
    return records::AllowedPlayerRecord{std::move(ip), std::move(name), "ola", 0};
}

std::uint64_t refused_private(const control::Metrics& metrics) {
    return metrics.dropped[control::DropReason("join_private").index].load();
}

std::uint64_t refused_rate(const control::Metrics& metrics) {
    return metrics.dropped[control::DropReason("join_rate").index].load();
}

// The events the loop has published, as "KIND NAME IP TEXT".
std::vector<std::string> events_of(const control::SharedControl& control) {
    return control.with_lock([](const control::ControlState& state) {
        std::vector<std::string> lines;
        for (const records::EventRecord& event : state.events)
            lines.push_back(event.kind + " " + event.name + " " + event.ip + " " + event.text);
        return lines;
    });
}

struct AdmissionCase {
    std::string name;
    bool private_server;
    std::vector<records::AllowedPlayerRecord> listed;
    std::string from;
    bool admitted;
};

TEST(PrivateServer, OnlyAnAddressOnTheListJoinsAndARefusalIsSilentCountedAndAnEvent) {
    const std::vector<AdmissionCase> cases = {
        {"not private, nobody listed", false, {}, "127.0.0.5", true},
        {"not private, another listed", false, {allowed("127.0.0.6")}, "127.0.0.5", true},
        {"private, nobody listed", true, {}, "127.0.0.5", false},
        {"private, the address listed", true, {allowed("127.0.0.5", "ala")}, "127.0.0.5", true},
        {"private, another address listed", true, {allowed("127.0.0.6")}, "127.0.0.5", false},
        {"private, a neighbour of the address listed",
         true,
         {allowed("127.0.0.50")},
         "127.0.0.5",
         false},
        {"private, listed IPv4-mapped, joining as IPv4",
         true,
         {allowed("::ffff:127.0.0.5")},
         "127.0.0.5",
         true},
        {"private, IPv6 listed", true, {allowed("::1")}, "::1", true},
        {"private, IPv6 not listed", true, {allowed("127.0.0.1")}, "::1", false},
        {"private, a row that is no address admits nobody",
         true,
         {allowed("ala")},
         "127.0.0.5",
         false},
    };
    for (const AdmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordingSink sink;
        testing::RecordingLog log;
        control::SharedControl control{app::initial_control_state("127.0.0.1:7777", false)};
        const TimePoint start = TimePoint{} + 1h;
        Game game{sink,
                  log,
                  control,
                  GameSettings{.private_server = c.private_server},
                  start,
                  dartem::testing::FakeEnv{},
                  GameRecords{.allowed_players = c.listed}};
        const auto from = address(c.from, 5000);
        const bool ran =
            dispatch(game, net::Join{"ala"}, from, start + 10ms) == AfterHandling::RunPeriodic;
        EXPECT_EQ(ran, c.admitted);
        EXPECT_EQ(find_player(game.players, from) != nullptr, c.admitted);
        EXPECT_EQ(refused_private(game.metrics), c.admitted ? 0u : 1u);
        if (c.admitted) {
            EXPECT_EQ(sink.take().size(), 1u);  // the Welcome
            continue;
        }
        // Nothing sent and no console line, as for every refused join.
        EXPECT_EQ(sink.take(), std::vector<std::string>{});
        EXPECT_EQ(log.take_out(), std::vector<std::string>{});
        run_periodic_tasks(game, start + 200ms);
        EXPECT_EQ(events_of(control),
                  (std::vector<std::string>{"join_refused ala " + records::to_text(from.ip()) +
                                            " private"}));
    }
}

class PrivateServerTest : public testing::GameTest {
  protected:
    PrivateServerTest()
        : GameTest(GameSettings{.private_server = true}, GameRecords{.records = &kept}) {}
    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    class KeptWrites final : public store::WriteSink {
      public:
        bool submit(store::Write write) override {
            labels.push_back(dartem::testing::write_label(write));
            return true;
        }
        std::vector<std::string> labels;
    };
    KeptWrites kept;
};

TEST_F(PrivateServerTest, ARefusedAddressMakesOneEventACooldownAndIsCountedAsTheRateAfterIt) {
    const auto stranger = address("127.0.0.5", 5000);
    EXPECT_FALSE(deliver(stranger, net::Join{"obcy"}, at(0ms)));
    EXPECT_FALSE(deliver(stranger, net::Join{"obcy"}, at(500ms)));
    EXPECT_EQ(refused_private(game.metrics), 1u);
    EXPECT_EQ(refused_rate(game.metrics), 1u);
    EXPECT_FALSE(deliver(stranger, net::Join{"obcy"}, at(1500ms)));
    EXPECT_EQ(refused_private(game.metrics), 2u);
}

TEST_F(PrivateServerTest, AnAddressAllowedFromThePanelJoinsAtTheNextRunAndARemovedOneNoMore) {
    const auto ala = address("127.0.0.5", 5000);
    const records::IpAddress ip = ala.ip();
    EXPECT_FALSE(deliver(ala, net::Join{"ala"}, at(0ms)));

    queue(control::AllowRequest{ip, allowed("127.0.0.5", "ala")});
    run_periodic_tasks(game, at(200ms));
    EXPECT_EQ(kept.labels.back(), "allow 127.0.0.5");
    EXPECT_TRUE(deliver(ala, net::Join{"ala"}, at(1s)));

    // Removed from the list: the player who is on stays, a new join is refused.
    queue(control::DisallowRequest{ip});
    run_periodic_tasks(game, at(1200ms));
    EXPECT_EQ(kept.labels.back(), "disallow 127.0.0.5");
    EXPECT_NE(find_player(game.players, ala), nullptr);
    const auto second = address("127.0.0.5", 5001);
    EXPECT_FALSE(deliver(second, net::Join{"ala2"}, at(3s)));
    EXPECT_EQ(find_player(game.players, second), nullptr);
}

// A fleet's read of the lists: taken only when it holds every list write this server made, and
// not in a run that carries out a list change of the panel, which the read would undo.
class FleetListsTest : public testing::GameTest {
  protected:
    FleetListsTest()
        : GameTest(GameSettings{.private_server = true},
                   GameRecords{.records = &kept, .list_inbox = &inbox}) {}
    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    std::vector<std::string> shown_allowed() {
        return control.with_lock([](const control::ControlState& state) {
            std::vector<std::string> ips;
            for (const records::AllowedPlayerRecord& player : state.allowed_players)
                ips.push_back(player.ip);
            return ips;
        });
    }
    class NoWrites final : public store::WriteSink {
      public:
        bool submit(store::Write) override { return true; }
    };
    NoWrites kept;
    ListInbox inbox;
};

TEST_F(FleetListsTest, AReadIsTakenOnlyWhenItHoldsThisServersWritesAndNoChangeWaits) {
    const auto ala = address("127.0.0.5", 5000);
    // Another server's change, read from the database: the address joins here too.
    inbox.put(RefreshedLists{{}, {allowed("127.0.0.5")}, 0});
    run_periodic_tasks(game, at(200ms));
    EXPECT_EQ(shown_allowed(), std::vector<std::string>{"127.0.0.5"});
    EXPECT_TRUE(deliver(ala, net::Join{"ala"}, at(300ms)));

    // This server allows another address; a read made before that write was done would drop it.
    queue(control::AllowRequest{address("127.0.0.6", 1).ip(), allowed("127.0.0.6")});
    control.with_lock([&](control::ControlState& state) {
        state.allowed_players.push_back(allowed("127.0.0.6"));
    });
    run_periodic_tasks(game, at(400ms));
    inbox.put(RefreshedLists{{}, {allowed("127.0.0.5")}, 0});
    run_periodic_tasks(game, at(600ms));
    EXPECT_EQ(shown_allowed(), (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));
    EXPECT_TRUE(deliver(address("127.0.0.6", 5000), net::Join{"ola"}, at(700ms)));

    // A read in a run that also carries out a change of the panel waits for the next read.
    inbox.put(RefreshedLists{{}, {}, 1});
    queue(control::DisallowRequest{address("127.0.0.9", 1).ip()});
    run_periodic_tasks(game, at(800ms));
    EXPECT_EQ(shown_allowed(), (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));

    // The read holding both writes is taken: the lists are the database's.
    inbox.put(RefreshedLists{{records::AnnouncementRecord{4, "hej", 5, true, "ola", 0}}, {}, 2});
    run_periodic_tasks(game, at(1000ms));
    EXPECT_EQ(shown_allowed(), std::vector<std::string>{});
    EXPECT_FALSE(deliver(address("127.0.0.7", 5000), net::Join{"nowy"}, at(1100ms)));
    EXPECT_EQ(control.with_lock(
                  [](const control::ControlState& state) { return state.announcements.size(); }),
              1u);
}

}  // namespace
}  // namespace dartem::game
