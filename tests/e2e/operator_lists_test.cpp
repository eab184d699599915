// The operator's two lists through the real binary: an announcement added on the panel reaches a
// connected client as a server chat line and outlives a restart on the same data folder; a
// private server refuses a join from an address not on its allowed list, silently, counted and
// in the events, and admits a listed one.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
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
#include "support/stored_values.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// One started server process with the three ports it was given. The request methods wrap the HTTP
// helpers, so a test names just a path and a body. The process is owned here, so a Server can be
// moved out of start_server but not copied.
struct Server {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::uint16_t metrics_port = 0;
    std::unique_ptr<ServerProcess> process;

    std::string get(std::string_view path) const { return get_body(web_port, path); }
    std::string post(std::string_view path, std::string_view body) const {
        return post_reply(web_port, path, body);
    }
    // Gives the body alone. The status line is not looked at, so a failed request shows up as a
    // series missing from the text.
    std::string metrics() const {
        return split_reply(exchange("127.0.0.1", metrics_port,
                                    http_request("GET", "/metrics", metrics_port)))
            .body;
    }
};

// Picks the ports, hands them over in the environment and returns once the panel's line is on
// standard output, so a caller can post to the panel straight away. The wait is an EXPECT because
// an ASSERT needs a function that returns void.
Server start_server(const std::string& data_dir, bool private_server) {
    Server server;
    server.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(server.game_port);
    // The panel's port was already chosen by game_server_options; it is read back from the
    // environment text so that requests go to the port the process was told to use.
    server.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    server.metrics_port = find_free_port(PortUse::Tcp);
    options.environment["DARTEM_METRICS_BIND"] = fmt::format("127.0.0.1:{}", server.metrics_port);
    // A second start on the same folder finds the first one's records, which is what the restart
    // test relies on.
    options.environment["DARTEM_DATA_DIR"] = data_dir;
    if (private_server) options.environment.emplace("DARTEM_PRIVATE", "1");
    server.process = start_game_server(options, fmt::format("127.0.0.1:{}", server.game_port));
    EXPECT_TRUE(server.process->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                       STARTUP_TIMEOUT));
    return server;
}

// Counts the rows in the stored data itself, without asking the server. An empty table gives 0, so
// -1 is left for a query that returned nothing. The table name is pasted into the SQL and must be
// a plain identifier.
int stored_rows(const std::string& data_dir, const std::string& table) {
    const std::vector<std::string> count = stored_values(data_dir, "SELECT count(*) FROM " + table);
    return count.empty() ? -1 : std::stoi(count.front());
}

bool contains(const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

TEST(Announcements, OneAddedOnThePanelReachesAPlayerAsServerChatAndOutlivesARestart) {
    const DataFolder data;
    Server first = start_server(data.path, false);
    UdpClient ana("127.0.0.2", first.game_port);
    ana.send(net::Join{"ana"});
    // The player must be in before the announcement is posted, or there would be nobody to receive
    // the line.
    ASSERT_TRUE(ana.receive_kind<net::Welcome>(REPLY_TIMEOUT));

    ASSERT_EQ(first.post("/api/announcements",
                         R"({"text":"Witajcie na serwerze!","interval_minutes":1})"),
              OK_REPLY);
    const auto chat = ana.receive_kind<net::Chat>(REPLY_TIMEOUT);
    ASSERT_TRUE(chat) << "no server chat line after the announcement was added";
    // Id 0 belongs to no player here: the refused join in the other test carries it too.
    EXPECT_EQ(chat->player_id, 0);
    EXPECT_EQ(chat->name, "SERVER");
    EXPECT_EQ(chat->text, "Witajcie na serwerze!");

    // A second one, turned off: listed and kept, never sent.
    ASSERT_EQ(first.post("/api/announcements",
                         R"({"text":"wyłączone","interval_minutes":1440,"enabled":false})"),
              OK_REPLY);
    // Taken after both additions, because the same text is the expected value after the restart.
    const std::string listed = first.get("/api/announcements");
    // The match stops at the opening quote of the created time, whose value differs from run to
    // run.
    EXPECT_TRUE(contains(listed, R"("text":"Witajcie na serwerze!","interval_minutes":1,)"
                                 R"("enabled":true,"by":"panel","created":")"))
        << listed;
    EXPECT_TRUE(contains(listed, R"("text":"wyłączone","interval_minutes":1440,"enabled":false,)"))
        << listed;
    // SIGKILL leaves the process no chance to write anything more, so both rows have to be stored
    // before it is sent.
    ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "announcements") == 2; }, 5s));
    const std::string audit = first.get("/api/audit");
    EXPECT_TRUE(contains(audit, R"("route":"POST \/api\/announcements")")) << audit;

    ::kill(first.process->pid(), SIGKILL);
    // The first process must be gone before the second one opens the same folder.
    first.process->wait_for_exit(5s);
    const Server second = start_server(data.path, false);
    // Comparing the whole reply covers the order, the switched-off flag and the created times as
    // well as the texts.
    EXPECT_EQ(second.get("/api/announcements"), listed);
}

TEST(PrivateServer, AJoinFromAnAddressNotListedIsRefusedCountedAndAnEventAndAListedOneJoins) {
    const DataFolder data;
    const Server server = start_server(data.path, true);
    ASSERT_EQ(server.post("/api/allowed", R"({"ip":"127.0.0.2","name":"ana"})"), OK_REPLY);
    // Written by the loop once it carried the request out: from then on the address joins.
    ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "allowed_players") == 1; }, 5s));
    const std::string allowed = server.get("/api/allowed");
    EXPECT_TRUE(contains(allowed, R"({"private":true,"players":[{"ip":"127.0.0.2","name":"ana",)"
                                  R"("by":"panel","created":")"))
        << allowed;

    UdpClient stranger("127.0.0.3", server.game_port);
    stranger.send(net::Join{"obcy"});
    // A refusal is silent, so the proof is that no datagram comes within the wait.
    const auto answer = stranger.expect_nothing(800ms);
    EXPECT_FALSE(answer.has_value()) << "the address not on the list was answered";
    // Declared outside the lambda so that a failure prints the last text fetched.
    std::string metrics;
    EXPECT_TRUE(eventually(
        [&] {
            metrics = server.metrics();
            // One join was sent, so the count is exactly 1; the newline after it keeps 10 or 12
            // from matching.
            return contains(metrics, "dartem_datagrams_dropped_total{reason=\"join_private\"} 1\n");
        },
        3s))
        << metrics;
    std::string events;
    EXPECT_TRUE(eventually(
        [&] {
            events = server.get("/api/events");
            return contains(events, R"("kind":"join_refused","player_id":0,"name":"obcy",)"
                                    R"("ip":"127.0.0.3","text":"private"})");
        },
        3s))
        << events;

    // The same running server admits this address, so the silence before was about the address and
    // not about a server that answers nobody.
    UdpClient ana("127.0.0.2", server.game_port);
    ana.send(net::Join{"ana"});
    EXPECT_TRUE(ana.receive_kind<net::Welcome>(REPLY_TIMEOUT)) << "the listed address was refused";

    // Removed from the list: a join from it is refused as not listed (sent again while the
    // address's join cool-down refuses it as too soon).
    ASSERT_EQ(server.post("/api/allowed/remove", R"({"ip":"127.0.0.2"})"), OK_REPLY);
    // Until the row is gone the removal may not have been carried out, and a join could still be
    // admitted.
    ASSERT_TRUE(eventually([&] { return stored_rows(data.path, "allowed_players") == 0; }, 5s));
    UdpClient ana_again("127.0.0.2", server.game_port);
    EXPECT_TRUE(eventually(
        [&] {
            // Every try sends a fresh join and listens for 300 ms, so 5 s hold about sixteen tries
            // at most. An answer to any of them fails the test, even if a later try finds the
            // event.
            ana_again.send(net::Join{"ana2"});
            EXPECT_FALSE(ana_again.expect_nothing(300ms).has_value());
            return contains(server.get("/api/events"), R"("kind":"join_refused","player_id":0,)"
                                                       R"("name":"ana2","ip":"127.0.0.2")");
        },
        5s));
}

}  // namespace
}  // namespace dartem::e2e
