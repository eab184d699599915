#include "game/bans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/ban_inbox.hpp"
#include "game/periodic.hpp"
#include "game_fixture.hpp"
#include "store/write_sink.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;
using testing::address;
using testing::sent;

// An address as the panel hands it on, read from its text.
records::IpAddress ip(std::string_view text) {
    return records::parse_ip(text).value();
}

std::string ip_text(const control::BanEntry& ban) {
    return records::to_text(ban.ip);
}

// Joins refused for a ban, as the metrics count them.
std::uint64_t banned_joins_of(const Game& game) {
    return game.metrics.dropped[control::DropReason("join_banned").index].load();
}

class BansTest : public testing::GameTest {
  protected:
    BansTest() = default;
    explicit BansTest(GameRecords kept) : GameTest(GameSettings{}, std::move(kept)) {}

    void queue(control::AdminRequest request) {
        control.with_lock([&](control::ControlState& state) {
            state.pending_requests.push_back(std::move(request));
        });
    }
    std::vector<control::BanEntry> published() {
        return control.with_lock([](const control::ControlState& state) { return state.bans; });
    }
    void keep_alive(TimePoint now) {
        for (auto& [address, player] : game.players)
            player.last_seen = now;
    }
    // A join that must be refused: nothing is sent and nothing is written.
    void expect_refused(const sys::SocketAddress& from, TimePoint now) {
        EXPECT_FALSE(deliver(from, net::Join{"again"}, now));
        EXPECT_EQ(find_player(game.players, from), nullptr);
        EXPECT_EQ(sink.take(), std::vector<std::string>{});
        EXPECT_EQ(log.take_out(), std::vector<std::string>{});
    }

    const sys::SocketAddress ala = address("127.0.0.2", 1000);
    const sys::SocketAddress ala_again = address("127.0.0.2", 2000);
    const sys::SocketAddress bob = address("127.0.0.3", 1000);
};

TEST_F(BansTest, ABanTellsThePlayerRemovesItAndRefusesItsAddressUntilItEnds) {
    admit(ala, "Ala", at(0ms));
    admit(bob, "Bob", at(0ms));
    queue(control::BanRequest{1, 10, "cheating"});
    run_periodic_tasks(game, at(100ms));

    // The reason reaches the banned player before the others hear it left.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{
                               sent(ala, net::Chat{0, "SERVER", "Zbanowano na 10 min: cheating"}),
                               sent(bob, net::PlayerLeft{1}),
                           }));
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{
                  "[dartem-server] banned 127.0.0.2 (player #1 'Ala') for 10 min: cheating"});
    EXPECT_EQ(find_by_id(game.players, 1), nullptr);

    // Any port of the address, whenever it tries, until the ten minutes are over.
    expect_refused(ala, at(2s));
    expect_refused(ala_again, at(9min + 59s));
    EXPECT_EQ(banned_joins_of(game), 2u);
    // Other addresses are not concerned.
    EXPECT_TRUE(deliver(address("127.0.0.4", 1), net::Join{"Cy"}, at(3s)));
    sink.take();
    log.take_out();

    // Published at the next run, with its end.
    keep_alive(at(200ms));
    run_periodic_tasks(game, at(200ms));
    const auto bans = published();
    ASSERT_EQ(bans.size(), 1u);
    EXPECT_EQ(ip_text(bans[0]), "127.0.0.2");
    EXPECT_EQ(bans[0].name, "Ala");
    EXPECT_EQ(bans[0].reason, "cheating");
    EXPECT_EQ(bans[0].expires, at(100ms) + 10min);

    EXPECT_TRUE(deliver(ala_again, net::Join{"Ala"}, at(10min + 100ms)));
    EXPECT_EQ(banned_joins_of(game), 2u);
    // The run after its end drops it from the list the panel shows.
    keep_alive(at(10min + 200ms));
    run_periodic_tasks(game, at(10min + 200ms));
    EXPECT_TRUE(published().empty());
}

TEST_F(BansTest, WithoutMinutesABanHoldsUntilItIsLiftedWithOneLineEach) {
    admit(ala, "Ala", at(0ms));
    queue(control::BanRequest{1, std::nullopt, ""});
    run_periodic_tasks(game, at(100ms));
    // No reason: the ban alone.
    EXPECT_EQ(sink.take(),
              std::vector<std::string>{sent(ala, net::Chat{0, "SERVER", "Zbanowano na stałe"})});
    EXPECT_EQ(
        log.take_out(),
        std::vector<std::string>{"[dartem-server] banned 127.0.0.2 (player #1 'Ala') permanently"});
    expect_refused(ala_again, at(1000h));

    queue(control::UnbanRequest{ip("127.0.0.2")});
    queue(control::UnbanRequest{ip("127.0.0.2")});  // a second lift finds nothing: no line
    run_periodic_tasks(game, at(1000h));
    EXPECT_EQ(log.take_out(), std::vector<std::string>{"[dartem-server] unbanned 127.0.0.2"});
    EXPECT_TRUE(deliver(ala_again, net::Join{"Ala"}, at(1000h + 1s)));
    EXPECT_EQ(banned_joins_of(game), 1u);
}

TEST_F(BansTest, TheBannedNameIsEscapedInsideItsQuotesAndTheReasonAfterThem) {
    admit(ala, "A') until restart: x '\\", at(0ms));
    queue(control::BanRequest{1, std::nullopt, "it's \\o/\n"});
    run_periodic_tasks(game, at(100ms));
    EXPECT_EQ(log.take_out(),
              std::vector<std::string>{"[dartem-server] banned 127.0.0.2 (player #1 'A\\') until "
                                       "restart: x \\'\\\\') permanently: it's \\o/\\n"});
}

// On a dual-stack socket an IPv4 player comes from ::ffff:a.b.c.d: it is banned, listed and
// lifted as a.b.c.d, by either text as the panel reads it, and its plain IPv4 address is refused
// as well.
TEST_F(BansTest, AnIPv4PlayerOfADualStackSocketIsBannedAndUnbannedAsIPv4) {
    const auto mapped = address("::ffff:127.0.95.1", 1000);
    auto clock = 0s;
    for (const char* unban_text : {"127.0.95.1", "::ffff:127.0.95.1"}) {
        SCOPED_TRACE(unban_text);
        clock += 10s;
        const std::uint16_t id = admit(mapped, "Ala", at(clock));
        queue(control::BanRequest{id, std::nullopt, ""});
        run_periodic_tasks(game, at(clock + 100ms));
        EXPECT_EQ(log.take_out(),
                  std::vector<std::string>{"[dartem-server] banned 127.0.95.1 "
                                           "(player #" +
                                           std::to_string(id) + " 'Ala') permanently"});
        run_periodic_tasks(game, at(clock + 200ms));  // the list is published by the next run
        sink.take();                                  // the world broadcast due after the join
        const auto bans = published();
        ASSERT_EQ(bans.size(), 1u);
        EXPECT_EQ(ip_text(bans[0]), "127.0.95.1");
        expect_refused(address("127.0.95.1", 3000), at(clock + 2s));
        expect_refused(address("::ffff:127.0.95.1", 3000), at(clock + 4s));

        queue(control::UnbanRequest{ip(unban_text)});
        run_periodic_tasks(game, at(clock + 5s));
        EXPECT_EQ(log.take_out(), std::vector<std::string>{"[dartem-server] unbanned 127.0.95.1"});
        EXPECT_TRUE(game.bans.bans.empty());
    }
}

// The console keeps room for these lines, however much chat there is.
TEST_F(BansTest, JoinLeaveKickBanAndUnbanLinesUseTheConsolesReserveChatAndStatesDoNot) {
    admit(ala, "Ala", at(0ms));
    admit(bob, "Bob", at(0ms));
    admit(address("127.0.0.4", 1), "Cy", at(0ms));
    deliver(bob, net::Chat{0, "", "hi"}, at(1s));
    deliver(bob, testing::sample_state(), at(1s));
    queue(control::KickRequest{2, ""});
    queue(control::BanRequest{1, 5, "x"});
    queue(control::UnbanRequest{ip("127.0.0.2")});
    run_periodic_tasks(game, at(1s));
    expire_players(game, at(7s));
    EXPECT_EQ(log.reserved_lines,
              (std::vector<std::string>{
                  "[dartem-server] + player #1 'Ala' from 127.0.0.2:1000",
                  "[dartem-server] + player #2 'Bob' from 127.0.0.3:1000",
                  "[dartem-server] + player #3 'Cy' from 127.0.0.4:1",
                  "[dartem-server] kicked player #2 'Bob' (127.0.0.3:1000)",
                  "[dartem-server] banned 127.0.0.2 (player #1 'Ala') for 5 min: x",
                  "[dartem-server] unbanned 127.0.0.2",
                  "[dartem-server] - player #3 'Cy' timed out",
              }));
}

TEST_F(BansTest, ABanOfNobodyAndAnUnbanOfAnUnknownAddressDoNothing) {
    admit(ala, "Ala", at(0ms));
    queue(control::BanRequest{42, 5, "x"});
    queue(control::UnbanRequest{ip("127.0.0.9")});
    run_periodic_tasks(game, at(100ms));
    EXPECT_EQ(sink.take(), std::vector<std::string>{});
    EXPECT_EQ(log.take_out(), std::vector<std::string>{});
    EXPECT_TRUE(game.bans.bans.empty());
}

// Every record handed over, in order.
class RecordingWrites final : public store::WriteSink {
  public:
    bool submit(store::Write write) override {
        writes.push_back(std::move(write));
        return true;
    }
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        for (const store::Write& write : writes) {
            if (const auto* put = std::get_if<store::PutBan>(&write)) {
                lines.push_back(
                    fmt::format("put {} '{}' '{}' by {} at {} until {}", put->ban.ip, put->ban.name,
                                put->ban.reason, put->ban.by, put->ban.created,
                                put->ban.expires ? std::to_string(*put->ban.expires) : "ever"));
            } else if (const auto* drop = std::get_if<store::DropBan>(&write)) {
                lines.push_back("drop " + drop->ip);
            }
        }
        writes.clear();
        return lines;
    }
    std::vector<store::Write> writes;
};

// Each ban and unban handed to the records.
class RecordedBansTest : public BansTest {
  protected:
    RecordedBansTest() : BansTest(GameRecords{.records = &records}) {}
    RecordingWrites records;
};

// And the bans read again from a database the fleet shares.
class SharedBansTest : public BansTest {
  protected:
    SharedBansTest() : BansTest(GameRecords{.records = &records, .ban_inbox = &inbox}) {}
    RecordingWrites records;
    BanInbox inbox;
};

TEST_F(RecordedBansTest, ABanByAddressRemovesEveryPlayerOnItAndEveryChangeIsRecorded) {
    env.set("DARTEM_ALLOW_SAME_IP", "1");
    admit(ala, "Ala", at(0ms));
    admit(ala_again, "Ala2", at(1s));
    admit(bob, "Bob", at(1s));
    // By address, with the panel's name for a player who has left, and by target.
    queue(control::BanRequest{0, 3, "gone", ip("127.0.0.7"), "Old", "ola", 1'700'000'000});
    queue(
        control::BanRequest{2, std::nullopt, "", ip("127.0.0.2"), "Ala2", "panel", 1'700'000'005});
    run_periodic_tasks(game, at(1100ms));
    EXPECT_EQ(log.take_out(), (std::vector<std::string>{
                                  "[dartem-server] banned 127.0.0.7 for 3 min: gone",
                                  "[dartem-server] banned 127.0.0.2 (player #2 'Ala2') permanently",
                              }));
    EXPECT_EQ(find_player(game.players, ala), nullptr);
    EXPECT_EQ(find_player(game.players, ala_again), nullptr);
    EXPECT_NE(find_player(game.players, bob), nullptr);
    // The target hears it first; each player on the address is told.
    const std::vector<std::string> datagrams = sink.take();
    ASSERT_FALSE(datagrams.empty());
    EXPECT_EQ(datagrams.front(), sent(ala_again, net::Chat{0, "SERVER", "Zbanowano na stałe"}));
    EXPECT_EQ(std::count(datagrams.begin(), datagrams.end(),
                         sent(ala, net::Chat{0, "SERVER", "Zbanowano na stałe"})),
              1);
    expect_refused(address("127.0.0.7", 9), at(2s));
    EXPECT_EQ(records.take(),
              (std::vector<std::string>{
                  "put 127.0.0.7 'Old' 'gone' by ola at 1700000000 until 1700000180",
                  "put 127.0.0.2 'Ala2' '' by panel at 1700000005 until ever",
              }));
    queue(control::UnbanRequest{ip("127.0.0.7")});
    run_periodic_tasks(game, at(3s));
    EXPECT_EQ(records.take(), std::vector<std::string>{"drop 127.0.0.7"});
}

// The bans of a shared database, read again by the store thread: a read replaces the game's
// list, unless this server banned or unbanned since the read was made.
TEST_F(SharedBansTest, ARefreshedListReplacesTheBansUnlessItPredatesAChangeMadeHere) {
    const store::UnixSeconds wall = 1'700'000'000;
    const auto read = [&](std::vector<store::BanRecord> stored, std::uint64_t stored_writes) {
        RefreshedBans refreshed;
        load_bans(refreshed.list, stored, at(0ms), wall);
        refreshed.published = published_bans(refreshed.list);
        refreshed.stored_writes = stored_writes;
        inbox.put(std::move(refreshed));
    };
    // Given on another server: refused here from the next run, and listed.
    read({store::BanRecord{"127.0.0.9", "Ewa", "cheat", "alfa", wall, std::nullopt}}, 0);
    run_periodic_tasks(game, at(100ms));
    expect_refused(address("127.0.0.9", 5), at(150ms));
    const auto listed = published();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(ip_text(listed[0]), "127.0.0.9");
    EXPECT_EQ(listed[0].by, "alfa");

    // Banned here while a read without that ban was on its way: the read is passed over.
    admit(ala, "Ala", at(200ms));
    queue(control::BanRequest{1, std::nullopt, "spam"});
    run_periodic_tasks(game, at(300ms));
    sink.take();
    log.take_out();
    read({store::BanRecord{"127.0.0.9", "Ewa", "cheat", "alfa", wall, std::nullopt}}, 0);
    run_periodic_tasks(game, at(400ms));
    EXPECT_TRUE(refuses_join(game.bans, ala.ip(), at(450ms)));
    EXPECT_EQ(game.bans.stored_writes, 1u);

    // A read that holds it: lifted elsewhere meanwhile, the other ban goes.
    read({store::BanRecord{"127.0.0.2", "Ala", "spam", "panel", wall, std::nullopt}}, 1);
    run_periodic_tasks(game, at(500ms));
    EXPECT_EQ(admit(address("127.0.0.9", 6), "Ewa", at(550ms)), 2);
    EXPECT_TRUE(refuses_join(game.bans, ala.ip(), at(600ms)));
    EXPECT_EQ(inbox.take(), std::nullopt);
}

TEST_F(BansTest, StoredBansAreLoadedOnTheLoopsClockAndPublishedAtTheFirstRun) {
    const store::UnixSeconds wall = 1'700'000'000;
    load_bans(game.bans,
              {
                  store::BanRecord{"127.0.0.2", "Ala", "r", "ola", wall - 100, wall + 60},
                  store::BanRecord{"::1", "", "", "panel", wall - 50, std::nullopt},
                  store::BanRecord{"not an address", "", "", "", 0, std::nullopt},
              },
              at(0ms), wall);
    EXPECT_EQ(game.bans.bans.size(), 2u);
    expect_refused(ala, at(59s));
    run_periodic_tasks(game, at(59s));
    const auto bans = published();
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(fmt::format("{} by {} at {}", ip_text(bans[0]), bans[0].by, bans[0].created),
              "127.0.0.2 by ola at 1699999900");
    EXPECT_EQ(bans[0].expires, at(60s));
    EXPECT_EQ(ip_text(bans[1]), "::1");
    EXPECT_TRUE(deliver(ala, net::Join{"Ala"}, at(60s)));
}

// The list the loop publishes names each ban's giver's role, which a ban over it must reach; a
// stored ban, whose row keeps no role, is published as an admin's.
TEST_F(BansTest, ThePublishedListKeepsTheGiversRoleAndAStoredBanIsAnAdmins) {
    load_bans(game.bans, {store::BanRecord{"127.0.0.5", "", "", "mona", 0, std::nullopt}}, at(0ms),
              0);
    using control::Role;
    for (const auto& [address, role] :
         {std::pair{"127.0.0.6", Role::Moderator}, std::pair{"127.0.0.7", Role::Admin},
          std::pair{"127.0.0.8", Role::Moderator}}) {
        control::BanRequest request{0, 30, "", ip(address)};
        request.by_role = role;
        queue(request);
    }
    run_periodic_tasks(game, at(0ms));
    run_periodic_tasks(game, at(1s));
    std::vector<std::string> listed;
    for (const control::BanEntry& ban : published())
        listed.push_back(ip_text(ban) + " " + std::string(control::role_name(ban.by_role)));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"127.0.0.5 admin", "127.0.0.6 moderator",
                                                "127.0.0.7 admin", "127.0.0.8 moderator"}));
    log.take_out();
}

TEST_F(BansTest, AListPublishedInTheRunThatTakesABanWaitsForTheNextRun) {
    // Something else changed the list (an expiry), and the panel has queued a new ban meanwhile,
    // which it lists from the queue.
    load_bans(game.bans, {store::BanRecord{"127.0.0.5", "", "", "", 0, 10}}, at(0ms), 0);
    run_periodic_tasks(game, at(0ms));
    queue(control::BanRequest{0, std::nullopt, "", ip("127.0.0.7")});
    run_periodic_tasks(game, at(11s));
    auto bans = published();
    ASSERT_EQ(bans.size(), 2u);
    EXPECT_EQ(ip_text(bans[1]), "127.0.0.7");
    run_periodic_tasks(game, at(12s));
    bans = published();
    ASSERT_EQ(bans.size(), 1u);
    EXPECT_EQ(ip_text(bans[0]), "127.0.0.7");
    log.take_out();
}

TEST_F(BansTest, AKickTellsThePlayerFirstWithItsReasonWhichTheLineCarriesEscaped) {
    admit(ala, "Ala", at(0ms));
    admit(bob, "Bob", at(0ms));
    admit(address("127.0.0.4", 1), "Cy", at(0ms));
    queue(control::KickRequest{1, "za spam"});
    queue(control::KickRequest{2, " \t"});  // blank: the kick alone
    queue(control::KickRequest{3, "x\n[dartem-server] fake"});
    run_periodic_tasks(game, at(100ms));
    const auto cy = address("127.0.0.4", 1);
    const std::vector<std::string> datagrams = sink.take();
    ASSERT_EQ(datagrams.size(), 6u);
    EXPECT_EQ(datagrams[0], sent(ala, net::Chat{0, "SERVER", "Wyrzucono z serwera: za spam"}));
    EXPECT_EQ(datagrams[3], sent(bob, net::Chat{0, "SERVER", "Wyrzucono z serwera"}));
    EXPECT_EQ(datagrams[4], sent(cy, net::PlayerLeft{2}));
    EXPECT_EQ(datagrams[5],
              sent(cy, net::Chat{0, "SERVER", "Wyrzucono z serwera: x\n[dartem-server] fake"}));
    // The reason escaped like every client text, so it cannot forge a line.
    EXPECT_EQ(log.take_out(),
              (std::vector<std::string>{
                  "[dartem-server] kicked player #1 'Ala' (127.0.0.2:1000): za spam",
                  "[dartem-server] kicked player #2 'Bob' (127.0.0.3:1000)",
                  "[dartem-server] kicked player #3 'Cy' (127.0.0.4:1): "
                  "x\\n[dartem-server] fake",
              }));
    // A kick is no ban: the player may come straight back (after the join cool-down).
    EXPECT_TRUE(deliver(ala_again, net::Join{"Ala"}, at(1100ms)));
}

TEST_F(BansTest, TheSnapshotShowsTimeConnectedAndTheRecentRate) {
    admit(ala, "Ala", at(0ms));
    // 20 states a second for 4 s, one snapshot every 200 ms.
    net::PlayerState state;
    for (int ms = 0; ms <= 4000; ms += 50) {
        deliver(ala, state, at(std::chrono::milliseconds(ms)));
        if (ms % 200 == 0) run_periodic_tasks(game, at(std::chrono::milliseconds(ms)));
    }
    sink.take();
    log.take_out();
    const auto players =
        control.with_lock([](const control::ControlState& shown) { return shown.players; });
    ASSERT_EQ(players.size(), 1u);
    EXPECT_EQ(players[0].connected_secs, 4u);
    EXPECT_NEAR(players[0].rx_rate, 20.0f, 0.01f);
}

TEST(PacketRate, CountsOverTheLastSamplesOnly) {
    PacketRate rate;
    const TimePoint start{};
    EXPECT_EQ(rate.per_second(), 0.0f);
    rate.sample(start, 0);
    EXPECT_EQ(rate.per_second(), 0.0f);
    // A burst long ago, then 5 a second: the ring forgets the burst.
    rate.sample(start + 200ms, 1000);
    for (int i = 2; i <= 40; ++i) {
        rate.sample(start + i * 200ms, 1000 + static_cast<std::uint64_t>(i - 1));
    }
    EXPECT_NEAR(rate.per_second(), 5.0f, 0.001f);
}

}  // namespace
}  // namespace dartem::game
