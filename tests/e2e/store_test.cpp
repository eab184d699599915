// The operator's records through the real binary: bans, events and the audit trail that outlive a
// killed process on the same data folder, and a data folder the server cannot use at start.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    std::string post(std::string_view path, std::string_view body) const {
        return post_reply(web_port, path, body);
    }
};

Server start_server(const std::string& data_dir) {
    Server server;
    server.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(server.game_port);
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
    const std::vector<std::string> count = stored_values(data_dir, "SELECT count(*) FROM " + table);
    return count.empty() ? -1 : std::stoi(count.front());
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

}  // namespace
}  // namespace dartem::e2e
