// The operator's records through the real binary: bans, events and the audit trail that outlive a
// killed process on the same data folder, a data folder the server cannot use at start or another
// server uses, and a write-ahead log deleted under the server or after it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/database.hpp"
#include "support/data_folder.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/stored_values.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

struct Server {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> process;

    std::string get(std::string_view path) const { return get_body(web_port, path); }
    // Gives the raw reply, status line and headers included, so tests compare it whole with
    // OK_REPLY; get gives the body alone.
    std::string post(std::string_view path, std::string_view body) const {
        return post_reply(web_port, path, body);
    }
};

// Returns only once the panel has printed its line too, because it starts apart from the game port
// and the tests send requests straight away. The checks are EXPECT, as gtest's ASSERT macros need
// a function that returns void.
Server start_server(const std::string& data_dir) {
    Server server;
    server.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(server.game_port);
    // game_server_options chose the panel's port, so it is read back from the environment the
    // server will get.
    server.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    options.environment["DARTEM_DATA_DIR"] = data_dir;
    server.process = start_game_server(options, "127.0.0.1:" + std::to_string(server.game_port));
    EXPECT_TRUE(server.process->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                       STARTUP_TIMEOUT));
    return server;
}

// The rows of a table in the database file, read beside the running server as a backup would.
int stored_rows(const std::string& data_dir, const std::string& table) {
    // The table name goes into the SQL as it stands, so pass plain names only. No row at all gives
    // -1, which equals no expected count and lets a polling caller try again.
    const std::vector<std::string> count = stored_values(data_dir, "SELECT count(*) FROM " + table);
    return count.empty() ? -1 : std::stoi(count.front());
}

// The rows of a table in the database file alone, without its write-ahead log: a copy of the file
// in a folder of its own, read as a start after a lost log would read it.
int rows_without_the_log(const std::string& data_dir, const std::string& table) {
    const DataFolder copy;
    std::error_code failed;
    std::filesystem::copy_file(data_dir + "/dartem.sqlite3", copy.path + "/dartem.sqlite3", failed);
    return failed ? -1 : stored_rows(copy.path, table);
}

void kill_and_wait(Server& server) {
    ::kill(server.process->pid(), SIGKILL);
    server.process->wait_for_exit(5s);
}

TEST(Store, BansEventsAndTheAuditTrailOutliveAKilledProcessOnTheSameDataFolder) {
    const DataFolder data;
    Server first = start_server(data.path);
    UdpClient ana("127.0.0.2", first.game_port);
    ana.send(net::Join{"ana"});
    const auto welcome = ana.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    ASSERT_TRUE(welcome);
    ASSERT_TRUE(eventually(
        [&] { return first.get("/api/state").find("\"name\":\"ana\"") != std::string::npos; }, 3s));

    EXPECT_EQ(first.post("/api/warn", "{\"target_id\":" + std::to_string(welcome->player_id) +
                                          ",\"reason\":\"spam\"}"),
              OK_REPLY);
    EXPECT_EQ(first.post("/api/note", R"({"name":"ana","ip":"127.0.0.2","text":"podejrzany"})"),
              OK_REPLY);
    EXPECT_EQ(first.post("/api/ban", "{\"target_id\":" + std::to_string(welcome->player_id) +
                                         ",\"minutes\":60,\"reason\":\"oszust\"}"),
              OK_REPLY);
    // By address, for somebody who is not here; listed by the very next request.
    EXPECT_EQ(first.post("/api/ban", "{\"ip\":\"127.0.0.9\"}"), OK_REPLY);
    const std::string listed = first.get("/api/bans");
    EXPECT_NE(listed.find("{\"ip\":\"127.0.0.2\",\"name\":\"ana\",\"reason\":\"oszust\","
                          "\"expires_in_secs\":3600,\"by\":\"panel\",\"created\":\""),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find("{\"ip\":\"127.0.0.9\",\"name\":\"\",\"reason\":\"\","
                          "\"expires_in_secs\":null,\"by\":\"panel\",\"created\":\""),
              std::string::npos)
        << listed;
    ASSERT_TRUE(eventually(
        [&] {
            return stored_rows(data.path, "bans") == 2 && stored_rows(data.path, "audit") == 4 &&
                   stored_rows(data.path, "notes") == 1 && stored_rows(data.path, "warnings") == 1;
        },
        5s));
    ::kill(first.process->pid(), SIGKILL);
    first.process->wait_for_exit(5s);

    const Server second = start_server(data.path);
    const std::string reloaded = second.get("/api/bans");
    EXPECT_NE(reloaded.find("{\"ip\":\"127.0.0.2\",\"name\":\"ana\",\"reason\":\"oszust\","
                            "\"expires_in_secs\":3"),
              std::string::npos)
        << reloaded;
    EXPECT_NE(reloaded.find("{\"ip\":\"127.0.0.9\""), std::string::npos) << reloaded;
    UdpClient ana_again("127.0.0.2", second.game_port);
    ana_again.send(net::Join{"ana"});
    EXPECT_FALSE(ana_again.expect_nothing(800ms).has_value());
    UdpClient bo("127.0.0.3", second.game_port);
    bo.send(net::Join{"bo"});
    EXPECT_TRUE(bo.receive_kind<net::Welcome>(REPLY_TIMEOUT));

    // The events of both runs, in order, numbered on from the first run's.
    std::string events;
    ASSERT_TRUE(eventually(
        [&] {
            events = second.get("/api/events?after=0");
            return events.find("\"kind\":\"join\",\"player_id\":1,\"name\":\"bo\"") !=
                   std::string::npos;
        },
        3s))
        << events;
    const auto at = [&](std::string_view text) { return events.find(text); };
    EXPECT_LT(at("\"kind\":\"start\""), at("\"kind\":\"join\",\"player_id\":1,\"name\":\"ana\""));
    EXPECT_LT(at("\"name\":\"ana\""), at("\"kind\":\"ban\",\"player_id\":1,\"name\":\"ana\""));
    EXPECT_LT(at("\"ip\":\"127.0.0.9\""), events.rfind("\"kind\":\"start\""));
    EXPECT_LT(events.rfind("\"kind\":\"start\""), at("\"name\":\"bo\""));
    EXPECT_EQ(events.find("{\"next\":"), 0u);
    EXPECT_NE(at("{\"seq\":1,"), std::string::npos) << events;
    // The audit trail of the first run, newest last.
    const std::string audit = second.get("/api/audit");
    EXPECT_NE(audit.find("{\"next\":4,\"audit\":[{\"seq\":1,"), std::string::npos) << audit;

    // The history: ana's one stay, ended by the ban, with the warning and the note.
    const std::string players = second.get("/api/players?q=an%61");
    EXPECT_EQ(
        players.find("{\"players\":[{\"name\":\"ana\",\"ip\":\"127.0.0.2\",\"first_seen\":\""), 0u)
        << players;
    EXPECT_NE(players.find("\"sessions\":1,\"play_secs\":"), std::string::npos) << players;
    EXPECT_NE(players.find("\"warnings\":1,\"notes\":[{\"text\":\"podejrzany\",\"by\":\"panel\""),
              std::string::npos)
        << players;
    EXPECT_NE(players.find("],\"banned\":true}]}"), std::string::npos) << players;
    EXPECT_EQ(second.get("/api/players?q=nobody"), "{\"players\":[]}");
    EXPECT_LT(audit.find("\"by\":\"panel\",\"from\":\"127.0.0.1\",\"route\":\"POST "
                         "\\/api\\/ban\",\"params\":\"{\\\"target_id\\\":1,\\\"minutes\\\":60"),
              audit.find("\"params\":\"{\\\"ip\\\":\\\"127.0.0.9\\\"}\",\"outcome\":\"ok\"}]}"))
        << audit;
    EXPECT_NE(audit.find("\"params\":\"{\\\"ip\\\":\\\"127.0.0.9\\\"}\",\"outcome\":\"ok\"}]}"),
              std::string::npos)
        << audit;
}

// The data folder is given as a regular file, under which no database can be created.
// ServerProcess is used directly because start_game_server would record a failure for the missing
// listening line; the empty output shows that the server stopped before printing it.
TEST(Store, ADataFolderThatCannotHoldTheDatabaseStopsTheStartWithItsReason) {
    const DataFolder data;
    const std::string not_a_folder = data.path + "/file";
    std::ofstream(not_a_folder) << "x";
    ServerOptions options = game_server_options(find_free_port(PortUse::Udp));
    options.environment["DARTEM_DATA_DIR"] = not_a_folder;
    ServerProcess server(options);
    EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
    EXPECT_EQ(server.wait_for_line_starting(Stream::Err, "Error: ", 1s),
              "Error: cannot open the database " + not_a_folder +
                  "/dartem.sqlite3: unable to open database file");
    EXPECT_TRUE(server.lines(Stream::Out).empty());
}

TEST(Store, DaysToKeepThatCannotBeUsedStopTheStartWithTheirLine) {
    ServerOptions options = game_server_options(find_free_port(PortUse::Udp));
    options.environment["DARTEM_CHAT_KEEP_DAYS"] = "30d";
    ServerProcess server(options);
    EXPECT_EQ(server.wait_for_exit(STARTUP_TIMEOUT), 1);
    EXPECT_EQ(server.wait_for_line_starting(Stream::Err, "Error: ", 1s),
              "Error: DARTEM_CHAT_KEEP_DAYS: \"30d\" is not a number of days; expected a whole "
              "number from 0 (kept for ever) to 36500");
}

// The gauge is the database file and its log as the store thread measured them; both only grow
// while the server runs (a checkpoint moves the log's pages into the file and keeps the log's
// length), so the measure is at most what they take when read after it.
TEST(Store, TheDatabaseSizeIsAGaugeInTheMetrics) {
    const DataFolder data;
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    const std::uint16_t metrics_port = find_free_port(PortUse::Tcp);
    ServerOptions options = game_server_options(game_port);
    options.environment["DARTEM_DATA_DIR"] = data.path;
    options.environment["DARTEM_METRICS_BIND"] = "127.0.0.1:" + std::to_string(metrics_port);
    const auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    ASSERT_TRUE(server->wait_for_line_starting(Stream::Out, "[dartem-metrics]", STARTUP_TIMEOUT));
    const std::string body = split_reply(exchange("127.0.0.1", metrics_port,
                                                  http_request("GET", "/metrics", metrics_port)))
                                 .body;
    const std::string series = "\ndartem_store_database_bytes ";
    const auto at = body.find(series);
    ASSERT_NE(at, std::string::npos) << body;
    const double measured = std::stod(body.substr(at + series.size()));
    std::error_code failed;
    const auto file = std::filesystem::file_size(data.path + "/dartem.sqlite3", failed);
    ASSERT_FALSE(failed) << failed.message();
    const auto log = std::filesystem::file_size(data.path + "/dartem.sqlite3-wal", failed);
    EXPECT_GT(measured, 0);
    EXPECT_LE(measured, static_cast<double>(file + (failed ? 0 : log)));
    EXPECT_NE(body.find("# TYPE dartem_store_database_bytes gauge\n"), std::string::npos);
}

// The server deletes what is older than its days from its start on, each list by its own
// setting, and leaves the rest.
TEST(Store, ARunningServerDeletesTheRowsOlderThanTheirDays) {
    const DataFolder data;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    constexpr store::UnixSeconds DAY = 86400;
    {
        auto opened =
            store::open_database(store::StoreSettings{data.path}, store::DataFolderUse::Share);
        ASSERT_TRUE(std::holds_alternative<store::OpenedDatabase>(opened));
        store::Database& database = *std::get<store::OpenedDatabase>(opened);
        for (const store::Write& write : std::vector<store::Write>{
                 store::AddEvent{{1, now - 3 * DAY, "chat", 1, "ana", "127.0.0.2", "old"}},
                 store::AddEvent{{2, now - 3 * DAY, "join", 1, "ana", "127.0.0.2", ""}},
                 store::AddEvent{{3, now - DAY / 2, "chat", 1, "ana", "127.0.0.2", "new"}},
                 store::AddAudit{{1, now - 3 * DAY, "panel", "127.0.0.1", "POST /api/kick", "{}",
                                  "invalid_target", 1}},
             }) {
            ASSERT_EQ(database.apply(write), std::nullopt);
        }
    }
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    options.environment["DARTEM_DATA_DIR"] = data.path;
    options.environment["DARTEM_CHAT_KEEP_DAYS"] = "2";
    options.environment["DARTEM_AUDIT_KEEP_DAYS"] = "0";
    const auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    ASSERT_TRUE(
        server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel", STARTUP_TIMEOUT));
    const auto texts = [&] {
        return stored_values(data.path,
                             "SELECT seq || ' ' || kind || ' ' || text FROM events"
                             " WHERE seq <= 3 ORDER BY seq");
    };
    EXPECT_TRUE(eventually([&] { return texts().size() == 2; }, 5s));
    EXPECT_EQ(texts(), (std::vector<std::string>{"2 join ", "3 chat new"}));
    EXPECT_EQ(stored_rows(data.path, "audit"), 1);
}

TEST(Store, ASecondServerOnTheSameDataFolderIsRefusedAndTheFirstKeepsServingItsRecords) {
    const DataFolder data;
    Server first = start_server(data.path);
    UdpClient ana("127.0.0.2", first.game_port);
    ana.send(net::Join{"ana"});
    ASSERT_TRUE(ana.receive_kind<net::Welcome>(REPLY_TIMEOUT));
    ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "sessions") == 1; }, 5s));

    ServerOptions options = game_server_options(find_free_port(PortUse::Udp));
    options.environment["DARTEM_DATA_DIR"] = data.path;
    ServerProcess second(options);
    EXPECT_EQ(second.wait_for_exit(STARTUP_TIMEOUT), 1);
    EXPECT_EQ(second.wait_for_line_starting(Stream::Err, "Error: ", 1s),
              "Error: " + data.path + " is in use by another dartem-server (pid " +
                  std::to_string(first.process->pid()) + ")");
    EXPECT_TRUE(second.lines(Stream::Out).empty());

    // The first serves on, and its records are as it wrote them: ana's stay not closed as a crash
    // by a start, and the next join numbered on after it (ana may time out meanwhile: the events
    // after these three do not count).
    UdpClient bo("127.0.0.3", first.game_port);
    bo.send(net::Join{"bo"});
    EXPECT_TRUE(bo.receive_kind<net::Welcome>(REPLY_TIMEOUT));
    const std::vector<std::string> expected_sessions = {"2", "ana", "3", "bo"};
    const std::vector<std::string> expected_events = {"1",   "start", "",     "2", "join",
                                                      "ana", "3",     "join", "bo"};
    std::vector<std::string> sessions;
    std::vector<std::string> events;
    EXPECT_TRUE(eventually(
        [&] {
            sessions = stored_values(data.path,
                                     "SELECT id, name FROM sessions WHERE reason IS NOT 'crash'"
                                     " ORDER BY id");
            events = stored_values(
                data.path, "SELECT seq, kind, name FROM events WHERE seq <= 3 ORDER BY seq");
            return sessions == expected_sessions && events == expected_events;
        },
        5s))
        << ::testing::PrintToString(sessions) << ::testing::PrintToString(events);

    // Once the first has ended, the folder is free again.
    kill_and_wait(first);
    const Server third = start_server(data.path);
    EXPECT_NE(
        third.get("/api/events?after=0").find("\"kind\":\"join\",\"player_id\":2,\"name\":\"bo\""),
        std::string::npos);
}

const std::string STORE_LINE = "[dartem-server] store: ";

std::string log_file(const std::string& data_dir, const std::string& suffix) {
    return data_dir + "/dartem.sqlite3" + suffix;
}

TEST(Store, BansWrittenAnIntervalBeforeTheWriteAheadLogIsDeletedOutliveIt) {
    struct Case {
        std::string what;
        bool while_running;  // deleted under the running server, or after it was killed
    };
    const std::vector<Case> cases = {{"deleted while the server runs", true},
                                     {"deleted after the server was killed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DataFolder data;
        Server first = start_server(data.path);
        EXPECT_EQ(first.post("/api/ban", R"({"ip":"127.0.0.8"})"), OK_REPLY);
        EXPECT_EQ(first.post("/api/ban", R"({"ip":"127.0.0.9"})"), OK_REPLY);
        ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "bans") == 2; }, 5s));
        if (c.while_running) std::filesystem::remove(log_file(data.path, "-wal"));
        // Within the checkpoint interval (5 s, with room for a loaded machine) the bans are in
        // the database file itself, whatever becomes of the log.
        EXPECT_TRUE(eventually([&] { return rows_without_the_log(data.path, "bans") == 2; }, 8s));
        kill_and_wait(first);
        if (!c.while_running) std::filesystem::remove(log_file(data.path, "-wal"));

        const Server second = start_server(data.path);
        const std::string bans = second.get("/api/bans");
        EXPECT_NE(bans.find("{\"ip\":\"127.0.0.8\""), std::string::npos) << bans;
        EXPECT_NE(bans.find("{\"ip\":\"127.0.0.9\""), std::string::npos) << bans;
    }
}

TEST(Store, ALogFileDeletedUnderTheServerIsSaidAndNoWriteBeforeOrAfterIsLost) {
    for (const std::string suffix : {"-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        const DataFolder data;
        Server first = start_server(data.path);
        EXPECT_EQ(first.post("/api/ban", R"({"ip":"127.0.0.8"})"), OK_REPLY);
        ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "bans") == 1; }, 5s));
        ASSERT_TRUE(std::filesystem::remove(log_file(data.path, suffix)));

        EXPECT_EQ(first.post("/api/ban", R"({"ip":"127.0.0.9"})"), OK_REPLY);
        const auto said = first.process->wait_for_line_starting(Stream::Err, STORE_LINE, 3s);
        ASSERT_TRUE(said);
        EXPECT_TRUE(said->starts_with(STORE_LINE + "1 failed writes, ")) << *said;
        EXPECT_TRUE(
            said->ends_with(", retrying: the database's " + suffix + " file was moved or deleted"))
            << *said;
        EXPECT_TRUE(first.process->wait_for_line_starting(Stream::Err,
                                                          STORE_LINE + "writes resumed, ", 3s));
        // Begun again under its name, where the next start looks for it, and read there.
        EXPECT_TRUE(std::filesystem::exists(log_file(data.path, suffix)));
        EXPECT_TRUE(eventually([&] { return stored_rows(data.path, "bans") == 2; }, 3s));

        kill_and_wait(first);
        const Server second = start_server(data.path);
        const std::string bans = second.get("/api/bans");
        EXPECT_NE(bans.find("{\"ip\":\"127.0.0.8\""), std::string::npos) << bans;
        EXPECT_NE(bans.find("{\"ip\":\"127.0.0.9\""), std::string::npos) << bans;
    }
}

}  // namespace
}  // namespace dartem::e2e
