// Servers of a fleet on one real PostgreSQL (Debian's server, started by the test in a temporary
// folder on a loopback port): one ban list and one player history for all, PostgreSQL stopped
// and started again under a game that keeps relaying, and the start refused with the reason for
// a database it cannot use, a password never shown.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_folder.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/postgres_cluster.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bans and unbans reach the other servers within this.
constexpr auto FLEET_DELAY_LIMIT = 5s;

// One running server and the three ports the tests reach it on. The process sits in a unique_ptr,
// so the struct can be moved but not copied: launch_fleet_server hands it to the test, each
// process keeps one owner, and the loops over both servers take pointers.
struct FleetServer {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::uint16_t metrics_port = 0;
    std::unique_ptr<ServerProcess> process;

    std::string get(std::string_view path) const { return get_body(web_port, path); }
    std::string post(std::string_view path, std::string_view body) const {
        return post_reply(web_port, path, body);
    }
    // The counter's value in /metrics, or -1 when it is not there.
    long long counter(const std::string& name) const {
        // The metrics are served on a port of their own, so this request does not go through
        // get(), which asks the web port.
        const std::string text =
            split_reply(
                exchange("127.0.0.1", metrics_port, http_request("GET", "/metrics", metrics_port)))
                .body;
        // The newline before the name and the space after it pin the match to a whole sample name
        // at the start of a line: a "# HELP" or "# TYPE" line that mentions the name does not
        // match, nor does a longer name beginning with it, nor a sample with labels in braces.
        const auto at = text.find("\n" + name + " ");
        if (at == std::string::npos) return -1;
        // The 2 skips the newline and the space around the name. For the 33 characters of
        // dartem_store_write_failures_total the number starts at `at` + 35, and atoll stops at the
        // end of that line.
        return std::atoll(text.c_str() + at + name.size() + 2);
    }
};

// The process started, its start-up not yet waited for.
FleetServer launch_fleet_server(const std::string& url, const std::string& name,
                                bool private_server = false) {
    FleetServer server;
    server.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(server.game_port);
    // game_server_options has already put a web port into the environment; it is read back here
    // rather than chosen again, so that get() and post() ask the port the server really uses. stoi
    // throws if the text there is no number.
    server.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    server.metrics_port = find_free_port(PortUse::Tcp);
    options.environment["DARTEM_METRICS_BIND"] = "127.0.0.1:" + std::to_string(server.metrics_port);
    // The shared URL is what makes two servers one fleet: the tests pass the same one to each and
    // change only the name.
    options.environment["DARTEM_DATABASE_URL"] = url;
    options.environment["DARTEM_SERVER_NAME"] = name;
    if (private_server) options.environment.emplace("DARTEM_PRIVATE", "1");
    // Every setting has to be in `options` before this line, since a process gets its environment
    // when it starts.
    server.process = std::make_unique<ServerProcess>(options);
    return server;
}

// Its start-up lines, through the panel's; a missing one is a test failure.
void await_start(FleetServer& server) {
    const std::string bind = "127.0.0.1:" + std::to_string(server.game_port);
    // Waits for a line by its prefix, then compares the whole line, so a server that listens on
    // the wrong address fails with both texts shown instead of running into the timeout.
    const auto line = server.process->wait_for_line_starting(
        Stream::Out, "[dartem-server] listening", STARTUP_TIMEOUT);
    // On a mismatch the first line of stderr is added, where a refused start gives its reason; the
    // empty check guards the [0]. EXPECT lets the helper go on, so a test that cannot continue
    // without the server has to check process->running() itself.
    EXPECT_EQ(line, listening_line(bind))
        << (server.process->lines(Stream::Err).empty() ? std::string()
                                                       : server.process->lines(Stream::Err)[0]);
    EXPECT_TRUE(server.process->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                       STARTUP_TIMEOUT));
}

// For tests that do not need the servers to start at the same moment: the start-up of one is
// waited for before the next is launched. The ban test calls launch_fleet_server twice and only
// then await_start, to have both at the empty database together.
FleetServer start_fleet_server(const std::string& url, const std::string& name,
                               bool private_server = false) {
    FleetServer server = launch_fleet_server(url, name, private_server);
    await_start(server);
    return server;
}

// Asks `holds` before looking at the clock, so it is called at least once and a condition that is
// already true succeeds even with a limit of zero. The deadline is looked at only after a failed
// check, so a slow `holds` may run past it, and a true answer that comes late still counts.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// How long until `holds` is true, polled every 20 ms; nothing past the limit.
std::optional<std::chrono::milliseconds> time_until(const std::function<bool()>& holds,
                                                    Clock::time_point since,
                                                    std::chrono::milliseconds limit) {
    // The limit runs from this call, while the time returned is counted from `since`. Callers take
    // `since` before they send the change, so the request itself is part of the delay they print,
    // and the result can be a little above the limit.
    if (!eventually(holds, limit)) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
}

// The tests search JSON replies with this as plain text, so the order of the fields and the lack
// of spaces in the searched part have to match what the server writes.
bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// Sends a Join and waits for the Welcome. Without one it records a failure and returns 0, and the
// test goes on, so a later failure in the same test may only follow from this one.
std::uint16_t join(UdpClient& client, const std::string& name) {
    client.send(net::Join{name});
    const auto welcome = client.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    EXPECT_TRUE(welcome) << name << " was not welcomed";
    return welcome ? welcome->player_id : 0;
}

TEST(Fleet, ABanOnOneServerRefusesTheJoinOnTheOtherAndEitherListsTheSessionsOfBoth) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    // Started at once on the empty database: one migrates while the other waits for it, and
    // neither finds half a schema.
    FleetServer alfa = launch_fleet_server(cluster.url(), "alfa");
    FleetServer bravo = launch_fleet_server(cluster.url(), "bravo");
    await_start(alfa);
    await_start(bravo);
    // await_start only records failures; this ends the test when either server stopped during the
    // shared migration, before the clients wait for replies that cannot come.
    ASSERT_TRUE(alfa.process->running() && bravo.process->running());

    UdpClient ana("127.0.0.2", alfa.game_port);
    join(ana, "ana");
    UdpClient bo("127.0.0.3", bravo.game_port);
    join(bo, "bo");

    // Each server's history holds the other's player too.
    for (const FleetServer* server : {&alfa, &bravo}) {
        // Declared outside the lambda so that the failure message shows the last reply fetched,
        // not just that the time ran out.
        std::string players;
        EXPECT_TRUE(eventually(
            [&] {
                players = server->get("/api/players");
                return contains(players, "{\"name\":\"ana\",\"ip\":\"127.0.0.2\",") &&
                       contains(players, "{\"name\":\"bo\",\"ip\":\"127.0.0.3\",");
            },
            3s))
            << players;
    }

    // Taken before the request is sent, so the printed delay covers alfa's handling of the ban as
    // well as its way to bravo.
    const auto banned_at = Clock::now();
    ASSERT_EQ(alfa.post("/api/ban", R"({"ip":"127.0.0.5","reason":"cheat"})"), OK_REPLY);
    const auto listed =
        time_until([&] { return contains(bravo.get("/api/bans"), "{\"ip\":\"127.0.0.5\""); },
                   banned_at, FLEET_DELAY_LIMIT);
    ASSERT_TRUE(listed) << "bravo does not list the ban given on alfa after 5 s";
    UdpClient cy("127.0.0.5", bravo.game_port);
    cy.send(net::Join{"cy"});
    // A refused join gets silence, not a message. expect_nothing gives back whatever arrived
    // within the 800 ms, so an empty result is the wanted outcome.
    const auto answer = cy.expect_nothing(800ms);
    EXPECT_FALSE(answer.has_value()) << "the banned address was answered on bravo";
    std::cout << "fleet: the ban given on alfa refused the join on bravo after " << listed->count()
              << " ms\n";

    const auto unbanned_at = Clock::now();
    ASSERT_EQ(alfa.post("/api/unban", R"({"ip":"127.0.0.5"})"), OK_REPLY);
    // Looks for the bare address anywhere in the reply, so the ban has to be gone from the list in
    // every form.
    const auto lifted = time_until([&] { return !contains(bravo.get("/api/bans"), "127.0.0.5"); },
                                   unbanned_at, FLEET_DELAY_LIMIT);
    ASSERT_TRUE(lifted) << "bravo still lists the ban lifted on alfa after 5 s";
    // A new client from the address that was banned. Its Welcome shows that the join itself is let
    // in, beyond the ban having left the list.
    UdpClient cy_again("127.0.0.5", bravo.game_port);
    join(cy_again, "cy");
    std::cout << "fleet: the unban on alfa let the join on bravo in after " << lifted->count()
              << " ms\n";
}

// The next server chat line within the limit, the client pinging every second meanwhile so it
// does not time out.
std::optional<net::Chat> next_server_chat(UdpClient& client, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // Each round sends one Ping and waits up to a second for a chat line. A round begun just
    // before the deadline may end up to a second after it. The sender is not checked here: any
    // Chat is returned, and the caller compares the name with "SERVER".
    while (Clock::now() < deadline) {
        client.send(net::Ping{1});
        if (auto chat = client.receive_kind<net::Chat>(1s)) return chat;
    }
    return std::nullopt;
}

// Both servers are private, so the list of allowed players decides who joins. Changes go both
// ways: the player and the announcement are added on alfa and looked for on bravo, then the player
// is removed on bravo and looked for on alfa.
TEST(Fleet, TheAllowedPlayersAndTheAnnouncementsChangedOnOneServerHoldOnTheOther) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    const FleetServer alfa = start_fleet_server(cluster.url(), "alfa", true);
    const FleetServer bravo = start_fleet_server(cluster.url(), "bravo", true);

    const auto allowed_at = Clock::now();
    ASSERT_EQ(alfa.post("/api/allowed", R"({"ip":"127.0.0.4","name":"ana"})"), OK_REPLY);
    const auto listed = time_until(
        [&] { return contains(bravo.get("/api/allowed"), R"({"ip":"127.0.0.4","name":"ana",)"); },
        allowed_at, FLEET_DELAY_LIMIT);
    ASSERT_TRUE(listed) << bravo.get("/api/allowed");
    UdpClient ana("127.0.0.4", bravo.game_port);
    join(ana, "ana");
    // The counterpart to ana: an address that is not on the list has to be met with silence.
    // Without it, ana's Welcome would also fit a server that is open to everyone.
    UdpClient cy("127.0.0.6", bravo.game_port);
    cy.send(net::Join{"cy"});
    EXPECT_FALSE(cy.expect_nothing(800ms).has_value()) << "bravo answered an address not listed";
    std::cout << "fleet: the address allowed on alfa joined bravo after " << listed->count()
              << " ms\n";

    const auto announced_at = Clock::now();
    ASSERT_EQ(alfa.post("/api/announcements", R"({"text":"Flota wita","interval_minutes":1})"),
              OK_REPLY);
    // 5 s for the change to reach bravo and 1 s more for sending it. That is far below the
    // one-minute interval, so the first sending must not wait for a full interval to pass.
    const auto chat = next_server_chat(ana, FLEET_DELAY_LIMIT + 1s);
    ASSERT_TRUE(chat) << "bravo did not send the announcement added on alfa";
    EXPECT_EQ(chat->name, "SERVER");
    EXPECT_EQ(chat->text, "Flota wita");
    std::cout << "fleet: the announcement added on alfa reached a player on bravo after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - announced_at)
                     .count()
              << " ms\n";
    // The whole replies are compared as text, so the two servers have to agree on every field and
    // on the order, not only on the announcement's words.
    EXPECT_EQ(split_reply(exchange("127.0.0.1", alfa.web_port,
                                   http_request("GET", "/api/announcements", alfa.web_port)))
                  .body,
              bravo.get("/api/announcements"));

    // Removed on bravo: gone from alfa's list too, and its joins refused there.
    ASSERT_EQ(bravo.post("/api/allowed/remove", R"({"ip":"127.0.0.4"})"), OK_REPLY);
    // Only whether the entry disappears matters here; the time is not printed, so the clock is
    // simply read at the call.
    EXPECT_TRUE(time_until([&] { return !contains(alfa.get("/api/allowed"), "127.0.0.4"); },
                           Clock::now(), FLEET_DELAY_LIMIT))
        << alfa.get("/api/allowed");
    // ana has been playing on bravo only. This is a first join on alfa from the same address, so
    // the silence comes from the changed list and not from a player already there.
    UdpClient ana_on_alfa("127.0.0.4", alfa.game_port);
    ana_on_alfa.send(net::Join{"ana"});
    EXPECT_FALSE(ana_on_alfa.expect_nothing(800ms).has_value());
}

// `dartem-server admin WORDS` on the fleet's database; its standard output, once it has ended
// with status 0.
std::vector<std::string> run_admin(const std::string& url, std::vector<std::string> words) {
    // Plain ServerOptions, without the game and web ports of game_server_options: the command does
    // its work on the database and ends, while the servers of the test keep running.
    ServerOptions options;
    options.arguments = {"admin"};
    options.arguments.insert(options.arguments.end(), words.begin(), words.end());
    options.environment["DARTEM_DATABASE_URL"] = url;
    ServerProcess command(options);
    // The end is waited for before the lines are read, so that the output is complete. A wrong
    // status is recorded but does not stop the caller, which checks the number of lines before it
    // uses them.
    EXPECT_EQ(command.wait_for_exit(STARTUP_TIMEOUT), 0);
    return command.lines(Stream::Out);
}

// The account is changed by a separate admin process that is given the database's URL and no
// server's address, so the running servers can learn of it only through the database. Each is
// asked with the same token until its reply follows the change.
TEST(Fleet, AnAccountAddedOrRemovedOnTheSharedDatabaseReachesEveryServerWithinFiveSeconds) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    const FleetServer alfa = start_fleet_server(cluster.url(), "alfa");
    const FleetServer bravo = start_fleet_server(cluster.url(), "bravo");
    // Asks a server who the token belongs to. FleetServer::get sends no header, so the request is
    // built here; the header text has to bring its own line end.
    const auto me = [](const FleetServer& server, const std::string& token) {
        return split_reply(exchange("127.0.0.1", server.web_port,
                                    http_request("GET", "/api/me", server.web_port, {},
                                                 "Authorization: Bearer " + token + "\r\n")))
            .body;
    };
    const auto added_at = Clock::now();
    const std::vector<std::string> printed =
        run_admin(cluster.url(), {"add", "ola", "--role", "moderator"});
    // Guards printed[1]: the second of the two lines is taken as the token, whole and unchanged.
    ASSERT_EQ(printed.size(), 2u);
    const std::string token = printed[1];
    for (const FleetServer* server : {&alfa, &bravo}) {
        const auto seen = time_until(
            [&] {
                return me(*server, token).starts_with("{\"name\":\"ola\",\"role\":\"moderator\"");
            },
            added_at, FLEET_DELAY_LIMIT);
        EXPECT_TRUE(seen) << me(*server, token);
    }
    const std::vector<std::string> listed = run_admin(cluster.url(), {"list"});
    ASSERT_EQ(listed.size(), 2u);
    // The 43 characters are "ola" with 30 spaces, then "moderator" and one space: 3 + 30 + 9 + 1.
    // What follows on the line is not compared.
    EXPECT_EQ(listed[1].substr(0, 43), "ola                              moderator ");
    const auto removed_at = Clock::now();
    EXPECT_EQ(run_admin(cluster.url(), {"remove", "ola"}),
              std::vector<std::string>{"account ola removed"});
    for (const FleetServer* server : {&alfa, &bravo}) {
        // The token is the one that worked before the removal; the reply to it must no longer name
        // the account. The quotes in the searched text keep it to the whole name.
        const auto gone = time_until([&] { return !contains(me(*server, token), "\"ola\""); },
                                     removed_at, FLEET_DELAY_LIMIT);
        EXPECT_TRUE(gone) << me(*server, token);
    }
}

// The next state player `from_id` sent, passing over the other players'.
std::optional<net::PlayerState> next_state_of(UdpClient& client, std::uint16_t from_id) {
    const auto deadline = Clock::now() + 1s;
    while (Clock::now() < deadline) {
        // The wait is what is left of the one second, worked out anew each round, so a stream of
        // other players' states cannot stretch it.
        auto state = client.receive_kind<net::PlayerState>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (state && state->player_id == from_id) return state;
    }
    return std::nullopt;
}

// Player `from_id`'s states to another player, each waited for; the number that arrived. The
// other player sends a state of its own now and then, so neither times out.
int relay_states(UdpClient& from, std::uint16_t from_id, UdpClient& to, int first, int count) {
    // Each state carries its number as the x position. A float holds whole numbers exactly up to
    // 16,777,216 and the test stays at or below 3200, so comparing with == is exact.
    int arrived = 0;
    for (int number = first; number < first + count; ++number) {
        net::PlayerState state;
        state.pos.x = static_cast<float>(number);
        from.send(state);
        const auto got = next_state_of(to, from_id);
        // Counts only when the state received is the one just sent; an older one arriving late has
        // another x. The next state is not sent until this one arrived or its second is over.
        if (got && got->pos.x == static_cast<float>(number)) ++arrived;
        // In the batch that starts at 100 with 50 states, `to` sends at 100, 120 and 140.
        if (number % 20 == 0) to.send(net::PlayerState{});
        // Holds the pace below 200 states a second, so a batch of 50 lasts at least 250 ms. The
        // outage test relies on this, as its batches are also its waiting time.
        std::this_thread::sleep_for(5ms);
    }
    // What player 1 was sent back stays unread; drop it so its buffer never fills.
    while (from.receive_bytes(0ms)) {
    }
    return arrived;
}

// `sent` and `arrived` grow together through every batch before, during and after the outage, and
// the last check wants them equal. cy takes no part in the relay; its join is there to be written
// while the database is gone.
TEST(Fleet, PostgresqlStoppedMidGameCostsNoStateAndTheWritesResumeWhenItIsBack) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    FleetServer alfa = start_fleet_server(cluster.url(), "alfa");
    ASSERT_TRUE(alfa.process->running());
    UdpClient ana("127.0.0.2", alfa.game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    UdpClient bo("127.0.0.3", alfa.game_port);
    join(bo, "bo");
    // Also the first number of the next batch: 0 to 99 now, then 100 to 149 and so on. No number
    // is used twice, so a late state of an earlier batch cannot be counted for a later one.
    int sent = 100;
    int arrived = relay_states(ana, ana_id, bo, 0, 100);
    const long long failures_before = alfa.counter("dartem_store_write_failures_total");
    // Besides showing that nothing has failed yet, this catches a counter missing from /metrics,
    // which would read as -1.
    EXPECT_EQ(failures_before, 0);

    ASSERT_TRUE(cluster.stop());
    // Writes while the database is gone: a join (its session and event) and a chat line.
    UdpClient cy("127.0.0.4", alfa.game_port);
    // The Welcome has to come although PostgreSQL is stopped: a join must not depend on its
    // records being written.
    join(cy, "cy");
    ana.send(net::Chat{0, "ana", "czy ktoś tu jest"});
    std::optional<std::string> failure_line;
    // Plays on until the server reports the failing writes, for at most 38 rounds of 50 states,
    // from 100 to 2000. At 250 ms or more a round, that leaves at least 9.5 s for the line to
    // appear.
    while (sent < 2000 && !failure_line) {
        arrived += relay_states(ana, ana_id, bo, sent, 50);
        sent += 50;
        // cy is in no batch, so it sends a state of its own each round to keep from timing out.
        cy.send(net::PlayerState{});
        // The short 10 ms wait only picks up a line that is there already or just coming; the real
        // waiting is done by the batch above.
        failure_line = alfa.process->wait_for_line(
            Stream::Err,
            [](std::string_view line) { return line.starts_with("[dartem-server] store: "); },
            10ms);
    }
    ASSERT_TRUE(failure_line) << "no console line about the failing writes; "
                              << alfa.process->lines(Stream::Err).size() << " lines on stderr, "
                              << alfa.counter("dartem_store_write_failures_total") << " failures";
    EXPECT_TRUE(contains(*failure_line, " failed writes, ")) << *failure_line;
    EXPECT_GT(alfa.counter("dartem_store_write_failures_total"), failures_before);
    // More of the game with the database still gone.
    arrived += relay_states(ana, ana_id, bo, sent, 200);
    sent += 200;

    // alfa is not restarted: the same process has to find the database again by itself.
    ASSERT_TRUE(cluster.start());
    // cy's stay, handed over while the database was gone, is written once it is back.
    std::string players;
    bool written = false;
    // Up to 20 rounds, at least 5 s in all, each one relaying states as well, so that the time of
    // reconnecting is covered by the count of lost states too.
    for (int round = 0; round < 20 && !written; ++round) {
        arrived += relay_states(ana, ana_id, bo, sent, 50);
        sent += 50;
        cy.send(net::PlayerState{});
        players = alfa.get("/api/players?q=cy");
        written = contains(players, "{\"name\":\"cy\",\"ip\":\"127.0.0.4\",");
    }
    EXPECT_TRUE(written) << players;
    EXPECT_TRUE(alfa.process->wait_for_line_starting(
        Stream::Err, "[dartem-server] store: writes resumed, ", 3s));
    // And the failures stop: a write made now goes through.
    const long long failures_after = alfa.counter("dartem_store_write_failures_total");
    ASSERT_EQ(alfa.post("/api/note", R"({"name":"cy","ip":"127.0.0.4","text":"po awarii"})"),
              OK_REPLY);
    // The note has to be seen in the history before the counter is read again; until then its
    // write could still be on its way, and a failure not yet counted.
    EXPECT_TRUE(eventually(
        [&] { return contains(alfa.get("/api/players?q=cy"), "\"text\":\"po awarii\""); }, 3s));
    EXPECT_EQ(alfa.counter("dartem_store_write_failures_total"), failures_after);
    EXPECT_EQ(arrived, sent) << "states lost";
    std::cout << "fleet: " << arrived << " of " << sent << " states relayed across the outage, "
              << failures_after << " failed writes counted\n";
}

// One start that has to end with status 1. The cases are filled by position, so the order of these
// fields matters to the list below.
struct RefusedStart {
    std::string name;
    std::map<std::string, std::string> environment;
    std::string binary = DARTEM_SERVER_BINARY;
    std::string line_start;  // the whole Error line, or its start when `line_part` is set
    // Empty when `line_start` is the whole line; otherwise a text that has to appear somewhere in
    // the line as well.
    std::string line_part;
};

// Each case carries the same secret somewhere in its database setting, and every line printed on
// either stream is searched for it. The cases differ in what is wrong and in where the secret
// stands.
TEST(Fleet, ADatabaseItCannotUseStopsTheStartWithThePlaceAndTheReasonButNeverThePassword) {
    const DataFolder scratch;
    const std::string secret = "s3cret-Pw";
    // A port that was just found free: nothing listens there, so connecting is refused at once
    // instead of running into a timeout.
    const std::string closed_port = std::to_string(find_free_port(PortUse::Tcp));
    const std::string closed = "postgresql://dartem:" + secret + "@127.0.0.1:" + closed_port;
    // A server without its module beside it (and none installed): the copy in a folder of its own.
    const std::string lone_binary = scratch.path + "/dartem-server";
    std::filesystem::copy_file(DARTEM_SERVER_BINARY, lone_binary);
    // Cases with an empty last text compare the whole line; the others hold a message or a path
    // list whose wording is not fixed here, so only the start and one part are checked. In the '/'
    // and '@' cases the secret follows that character, which is the part that would be taken for a
    // database or a host and quoted.
    std::vector<RefusedStart> cases = {
        {"both set",
         {{"DARTEM_DATA_DIR", scratch.path}, {"DARTEM_DATABASE_URL", closed + "/dartem"}},
         DARTEM_SERVER_BINARY,
         "Error: DARTEM_DATA_DIR and DARTEM_DATABASE_URL are both set; the records live in one "
         "place: unset one of them",
         ""},
        {"nothing listening",
         {{"DARTEM_DATABASE_URL", closed + "/dartem"}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database postgresql://dartem@127.0.0.1:" + closed_port +
             "/dartem: connection to server at \"127.0.0.1\", port " + closed_port + " failed: ",
         "Connection refused"},
        {"password as a parameter",
         {{"DARTEM_DATABASE_URL", "postgres://dartem@127.0.0.1:" + closed_port +
                                      "/dartem?password=" + secret + "&connect_timeout=3"}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database postgres://dartem@127.0.0.1:" + closed_port + "/dartem: ",
         "Connection refused"},
        // libpq ends the user part at the first '@' or '/': what follows would be read as a
        // host or a database, and quoted in its messages.
        {"a '/' of the password written as itself",
         {{"DARTEM_DATABASE_URL",
           "postgresql://dartem:Wr/ng" + secret + "@127.0.0.1:" + closed_port + "/dartem"}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database DARTEM_DATABASE_URL: its user name or password holds "
         "an '@' or a '/' written as itself, which libpq reads as the end of the user part; "
         "write them percent-encoded (%40 and %2F)",
         ""},
        {"an '@' of the password written as itself",
         {{"DARTEM_DATABASE_URL",
           "postgresql://dartem:p@" + secret + "@127.0.0.1:" + closed_port + "/dartem"}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database DARTEM_DATABASE_URL: its user name or password holds "
         "an '@' or a '/' written as itself, which libpq reads as the end of the user part; "
         "write them percent-encoded (%40 and %2F)",
         ""},
        // A '?' does not end the user part for libpq, so such a URL is used, and shown without it.
        {"a '?' of the password written as itself",
         {{"DARTEM_DATABASE_URL",
           "postgresql://dartem:Wh?" + secret + "@127.0.0.1:" + closed_port + "/dartem"}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database postgresql://dartem@127.0.0.1:" + closed_port +
             "/dartem: connection to server at \"127.0.0.1\", port " + closed_port + " failed: ",
         "Connection refused"},
        {"not a URL",
         {{"DARTEM_DATABASE_URL", "host=127.0.0.1 password=" + secret}},
         DARTEM_SERVER_BINARY,
         "Error: cannot open the database DARTEM_DATABASE_URL: not a postgresql:// or "
         "postgres:// URL",
         ""},
        {"no module",
         {{"DARTEM_DATABASE_URL", closed + "/dartem"}},
         lone_binary,
         "Error: cannot open the database postgresql://dartem@127.0.0.1:" + closed_port +
             "/dartem: the PostgreSQL module dartem-store-postgresql.so is in none of " +
             scratch.path + "/dartem-store-postgresql.so, ",
         "(package dartem-server-postgresql)"},
    };
    // Declared outside the `if` so that it lives until the loop below has run; inside, PostgreSQL
    // would be gone before the wrong-password case connects to it.
    std::optional<PostgresCluster> cluster;
    // Without PostgreSQL on the machine this test is not skipped as the others are: the eight
    // cases above need no running database, and only the wrong password is left out.
    if (PostgresCluster::binaries()) {
        cluster.emplace();
        const std::string port = std::to_string(cluster->port());
        cases.push_back({"wrong password",
                         {{"DARTEM_DATABASE_URL",
                           "postgresql://dartem:" + secret + "@127.0.0.1:" + port + "/postgres"}},
                         DARTEM_SERVER_BINARY,
                         "Error: cannot open the database postgresql://dartem@127.0.0.1:" + port +
                             "/postgres: ",
                         "password authentication failed for user \"dartem\""});
    }
    for (const RefusedStart& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options = game_server_options(find_free_port(PortUse::Udp));
        options.environment.insert(c.environment.begin(), c.environment.end());
        options.binary = c.binary;
        ServerProcess server(options);
        // The exit is waited for before the output is read, so the checks for empty stdout and for
        // the password see everything the server printed.
        EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
        const auto line = server.wait_for_line_starting(Stream::Err, "Error: ", 1s);
        ASSERT_TRUE(line);
        if (c.line_part.empty()) {
            EXPECT_EQ(*line, c.line_start);
        } else {
            EXPECT_TRUE(line->starts_with(c.line_start)) << *line;
            EXPECT_TRUE(contains(*line, c.line_part)) << *line;
        }
        // The refusal has to come before anything is announced: no listening line and no panel
        // line.
        EXPECT_TRUE(server.lines(Stream::Out).empty());
        for (const Stream stream : {Stream::Out, Stream::Err}) {
            for (const std::string& printed : server.lines(stream))
                EXPECT_FALSE(contains(printed, secret)) << printed;
        }
    }
}

}  // namespace
}  // namespace dartem::e2e
