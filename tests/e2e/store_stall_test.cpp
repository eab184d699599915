// A database that stops answering under a running server: PostgreSQL frozen with SIGSTOP (the
// connections stay open, the kernel still takes what is sent, nothing answers), and a SQLite file
// another connection holds a write transaction on. The panel's reads answer within their deadline,
// the panel's slots are never all held by waiting reads, a write made meanwhile is written once
// the database answers again, and an admin command ends with its error instead of waiting.
#include <sqlite3.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/data_folder.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/postgres_cluster.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the panel promises for a read of the store, with room for a loaded machine.
constexpr auto SEARCH_ANSWER_LIMIT = 2s;
// An admin command on a database that does not answer ends within this.
constexpr auto ADMIN_COMMAND_LIMIT = 10s;
constexpr std::string_view SEARCH = "/api/players?q=";
constexpr std::string_view UNAVAILABLE = "{\"error\":\"store_unavailable\"}";

std::uint16_t join(UdpClient& client, const std::string& name) {
    client.send(net::Join{name});
    const auto welcome = client.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    EXPECT_TRUE(welcome) << name << " was not welcomed";
    return welcome ? welcome->player_id : 0;
}

struct TimedReply {
    HttpReply reply;
    std::chrono::milliseconds took{0};
};

// A GET from `source`, and how long its answer took; an empty reply when none came in 5 s.
TimedReply timed_get(const PanelServer& server, std::string_view path, const std::string& source) {
    const auto sent = Clock::now();
    TcpClient client("127.0.0.1", server.web_port, source);
    std::string raw;
    if (client.connected() && client.send(http_request("GET", path, server.web_port))) {
        raw = client.read_until_close(5s).value_or("");
    }
    return {split_reply(raw),
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent)};
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST(StoreStall, AFrozenPostgresqlCostsASearchItsDeadlineAndLocksNoCommandOut) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    const PanelServer server = start_panel_server({{"DARTEM_DATABASE_URL", cluster.url()}});
    ASSERT_TRUE(server.process->running());
    UdpClient ana("127.0.0.2", server.game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    EXPECT_TRUE(eventually(
        [&] { return contains(timed_get(server, SEARCH, "127.0.0.1").reply.body, "\"ana\""); },
        3s));

    ASSERT_TRUE(cluster.freeze());
    const TimedReply one = timed_get(server, SEARCH, "127.0.0.1");
    EXPECT_EQ(one.reply.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(one.reply.body, UNAVAILABLE);
    EXPECT_LT(one.took, SEARCH_ANSWER_LIMIT);

    // As many searches as the panel has slots, from addresses the per-address and per-network
    // limits all let in; a kick sent meanwhile is answered while the database is still frozen.
    std::vector<TimedReply> searches(32);
    std::vector<std::thread> searching;
    for (std::size_t i = 0; i < searches.size(); ++i) {
        searching.emplace_back([&, i] {
            searches[i] =
                timed_get(server, SEARCH, fmt::format("127.0.{}.{}", 1 + i / 8, 1 + i % 8));
        });
    }
    std::string kick;
    const bool kicked = eventually(
        [&] {
            kick = post_reply(server.web_port, "/api/kick",
                              fmt::format("{{\"target_id\":{}}}", ana_id));
            return kick == OK_REPLY;
        },
        5s);
    for (std::thread& thread : searching)
        thread.join();
    EXPECT_TRUE(kicked) << kick;
    // None held its slot past the deadline: each answered that the store is unavailable, or was
    // closed unanswered when the kick had taken the last slot.
    for (const TimedReply& search : searches) {
        EXPECT_TRUE(search.reply.body == UNAVAILABLE || search.reply.status_line.empty())
            << search.reply.status_line;
        EXPECT_LT(search.took, SEARCH_ANSWER_LIMIT + 1s);
    }
    ASSERT_TRUE(cluster.thaw());
}

TEST(StoreStall, ABanGivenWhilePostgresqlIsFrozenIsWrittenOnceItAnswersAndAnAdminCommandEnds) {
    SKIP_WITHOUT_POSTGRESQL();
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.started());
    const PanelServer server = start_panel_server({{"DARTEM_DATABASE_URL", cluster.url()}});
    ASSERT_TRUE(server.process->running());

    ASSERT_TRUE(cluster.freeze());
    ASSERT_EQ(post_reply(server.web_port, "/api/ban", R"({"ip":"127.0.0.9","reason":"cheat"})"),
              OK_REPLY);
    // The store thread gives the statement up and says so; the ban waits in its backlog.
    const auto failed = server.process->wait_for_line(
        Stream::Err,
        [](std::string_view line) { return line.starts_with("[dartem-server] store: "); }, 20s);
    ASSERT_TRUE(failed) << "no line about the failing writes";
    EXPECT_TRUE(contains(*failed, " failed writes, ") && contains(*failed, "timed out")) << *failed;

    const auto admin_started = Clock::now();
    ServerOptions options;
    options.arguments = {"admin", "add", "ola", "--role", "moderator"};
    options.environment["DARTEM_DATABASE_URL"] = cluster.url();
    ServerProcess admin(options);
    EXPECT_EQ(admin.wait_for_exit(ADMIN_COMMAND_LIMIT), 1)
        << "still waiting after " << ADMIN_COMMAND_LIMIT.count() << " s";
    EXPECT_LT(Clock::now() - admin_started, ADMIN_COMMAND_LIMIT);
    const auto error = admin.wait_for_line_starting(Stream::Err, "Error: ", 1s);
    ASSERT_TRUE(error);
    EXPECT_TRUE(contains(*error, "timed out")) << *error;

    ASSERT_TRUE(cluster.thaw());
    EXPECT_TRUE(server.process->wait_for_line_starting(
        Stream::Err, "[dartem-server] store: writes resumed, ", 20s));
    EXPECT_TRUE(eventually(
        [&] {
            return cluster.sql(
                "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM bans WHERE ip = '127.0.0.9' AND"
                " reason = 'cheat') THEN RAISE EXCEPTION 'not written'; END IF; END $$");
        },
        10s))
        << "the ban given during the freeze is not in the database";
}

// Another connection to the data folder's file (an operator's sqlite3, a backup tool) holding a
// write transaction: the store thread's writes wait on it, the panel's search does not.
TEST(StoreStall, ASearchAnswersWhileAnotherConnectionHoldsAWriteTransaction) {
    const DataFolder data;
    const PanelServer server = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
    ASSERT_TRUE(server.process->running());
    UdpClient ana("127.0.0.2", server.game_port);
    join(ana, "ana");
    EXPECT_TRUE(eventually(
        [&] { return contains(timed_get(server, SEARCH, "127.0.0.1").reply.body, "\"ana\""); },
        3s));

    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(fmt::format("{}/dartem.sqlite3", data.path).c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    ASSERT_EQ(sqlite3_exec(holder.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // Writes for the store thread, which each wait out the lock: the note and its audit entry.
    ASSERT_EQ(post_reply(server.web_port, "/api/note",
                         R"({"name":"ana","ip":"127.0.0.2","text":"pod lupą"})"),
              OK_REPLY);
    ASSERT_TRUE(server.process->wait_for_line(
        Stream::Err,
        [](std::string_view line) {
            return line.starts_with("[dartem-server] store: ") && contains(line, "locked");
        },
        10s));
    // Over more than one round of the store thread's waits and retries, so some search falls
    // in each part of it.
    const auto until = Clock::now() + 4s;
    while (Clock::now() < until) {
        const TimedReply search = timed_get(server, SEARCH, "127.0.0.1");
        EXPECT_EQ(search.reply.status_line, "HTTP/1.1 200 OK");
        EXPECT_TRUE(contains(search.reply.body, "\"ana\"")) << search.reply.body;
        EXPECT_LT(search.took, 1s);
    }
    ASSERT_EQ(sqlite3_exec(holder.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_TRUE(server.process->wait_for_line_starting(
        Stream::Err, "[dartem-server] store: writes resumed, ", 5s));
}

}  // namespace
}  // namespace dartem::e2e
