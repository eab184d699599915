// The operator's records when the file system fails the server: a data folder it cannot write at
// start (read-only, or on a full disk), and a disk that fills up or a database file moved away
// while players play. The server runs in a mount namespace of its own (support/private_mounts.hpp),
// where a read-only mount and a full tmpfs refuse root's writes too.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_folder.hpp"
#include "support/eventually.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/owned_fd.hpp"
#include "support/private_mounts.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

const std::string FAILURE_LINE = "[dartem-server] store: ";

class StoreFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = private_mounts_unavailable()) GTEST_SKIP() << *reason;
    }

    // The server's options on free ports, its records in `data_dir`, its metrics listener on.
    ServerOptions options_for(const std::string& data_dir) {
        game_port = find_free_port(PortUse::Udp);
        ServerOptions options = game_server_options(game_port);
        web_port = static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
        metrics_port = find_free_port(PortUse::Tcp);
        options.environment["DARTEM_DATA_DIR"] = data_dir;
        options.environment["DARTEM_METRICS_BIND"] = "127.0.0.1:" + std::to_string(metrics_port);
        return options;
    }

    static std::string joined(const std::vector<std::string>& lines) {
        std::ostringstream text;
        for (const std::string& line : lines)
            text << "\n  " << line;
        return text.str();
    }

    // Started, and its panel and metrics listener answering: they start on threads of their
    // own, and say so in either order.
    void start(const ServerOptions& options) {
        server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
        for (int listeners = 0; listeners < 2; ++listeners) {
            ASSERT_TRUE(server->wait_for_line(
                Stream::Out,
                [](std::string_view line) {
                    return line.starts_with("[dartem-web] test panel") ||
                           line.starts_with("[dartem-metrics] metrics at");
                },
                STARTUP_TIMEOUT))
                << "the server's standard error: " << joined(server->lines(Stream::Err));
        }
    }

    std::string get(std::string_view path) const { return get_body(web_port, path); }
    std::string post(std::string_view path, std::string_view body) const {
        return post_reply(web_port, path, body);
    }

    // The value of one sample of /metrics, or -1 when it is missing.
    double sample(const std::string& series) const {
        const std::string body =
            split_reply(
                exchange("127.0.0.1", metrics_port, http_request("GET", "/metrics", metrics_port)))
                .body;
        std::istringstream in(body);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
        }
        return -1;
    }

    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::uint16_t metrics_port = 0;
    std::unique_ptr<ServerProcess> server;
};

// The mount commands that show the server its data folder read-only.
std::string read_only(const std::string& folder) {
    return "mount --bind '" + folder + "' '" + folder + "'\nmount -o remount,bind,ro '" + folder +
           "'";
}

// The mount commands that give the server a data folder on a small file system filled up.
std::string full(const std::string& folder) {
    return "mount -t tmpfs -o size=64k tmpfs '" + folder + "'\ncat /dev/zero >'" + folder +
           "/filler' 2>/dev/null || true";
}

TEST_F(StoreFaults, ADataFolderThatTakesNoWriteStopsTheStartWithThePlaceAndTheReason) {
    struct Case {
        std::string what;
        bool earlier_run;  // the folder holds the records of a server that ran there before
        std::string (*mounts)(const std::string& folder);
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"an empty folder, read-only", false, read_only, "unable to open database file"},
        {"the records of an earlier run, read-only", true, read_only, "the file is read-only"},
        {"an empty folder on a full disk", false, full, "database or disk is full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DataFolder data;
        if (c.earlier_run) {
            start(options_for(data.path));
            ::kill(server->pid(), SIGKILL);
            server->wait_for_exit(5s);
        }
        ServerProcess refused(with_private_mounts(options_for(data.path), c.mounts(data.path)));
        EXPECT_EQ(refused.wait_for_exit(STARTUP_TIMEOUT), 1);
        EXPECT_EQ(refused.wait_for_line_starting(Stream::Err, "Error: ", 1s),
                  "Error: cannot open the database " + data.path + "/dartem.sqlite3: " + c.reason);
        EXPECT_TRUE(refused.lines(Stream::Out).empty());
    }
}

net::PlayerState at(float x) {
    net::PlayerState state;
    state.pos = {x, 1, 2};
    state.hp = 200;
    return state;
}

// The states of the other player that `receiver` has waiting, in order; anything else is passed
// over.
void collect_states(UdpClient& receiver, std::vector<float>& xs) {
    while (auto message = receiver.receive(0ms)) {
        if (const auto* state = std::get_if<net::PlayerState>(&*message))
            xs.push_back(state->pos.x);
    }
}

// Fills the file system that holds `path` with one file there, to the last byte.
void fill_up(const std::string& path) {
    const OwnedFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid()) << path << ": " << std::strerror(errno);
    const std::vector<char> zeros(65536);
    std::size_t written = 0;
    for (;;) {
        const ssize_t count = ::write(file.get(), zeros.data(), zeros.size());
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
    ASSERT_GT(written, 0u);
}

// A fault that begins and ends while the server runs, on its data folder as seen from here.
struct Fault {
    std::string what;
    std::string reason;  // how the failure line ends
    std::function<void(const std::string& folder)> begin;
    std::function<void(const std::string& folder)> end;
};

void rename_or_fail(const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << ": " << std::strerror(errno);
}

TEST_F(StoreFaults, AFaultMidGameCostsNoStateAndTheWritesFollowOnceItIsOver) {
    const std::vector<Fault> faults = {
        {"a full disk", "database or disk is full",
         [](const std::string& folder) { fill_up(folder + "/filler"); },
         [](const std::string& folder) {
             ASSERT_EQ(::unlink((folder + "/filler").c_str()), 0) << std::strerror(errno);
         }},
        {"the database file moved away and back", "the database file was moved or deleted",
         [](const std::string& folder) {
             rename_or_fail(folder + "/dartem.sqlite3", folder + "/elsewhere");
         },
         [](const std::string& folder) {
             rename_or_fail(folder + "/elsewhere", folder + "/dartem.sqlite3");
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        const DataFolder data;
        start(with_private_mounts(options_for(data.path),
                                  "mount -t tmpfs -o size=2m tmpfs '" + data.path + "'"));
        UdpClient ana("127.0.0.2", game_port);
        UdpClient bo("127.0.0.3", game_port);
        for (auto* player : {&ana, &bo}) {
            player->send(net::Join{player == &ana ? "ana" : "bo"});
            ASSERT_TRUE(player->receive_kind<net::Welcome>(REPLY_TIMEOUT));
        }
        ASSERT_TRUE(server->wait_for_line_starting(Stream::Out, "[dartem-server] + player #2",
                                                   REPLY_TIMEOUT));
        EXPECT_EQ(sample("dartem_store_write_failures_total"), 0);

        const std::string folder = in_mounts_of(*server, data.path);
        ASSERT_NO_FATAL_FAILURE(fault.begin(folder));
        // A join, a note and a ban while nothing can be written: the records of cyd's stay.
        UdpClient cyd("127.0.0.4", game_port);
        cyd.send(net::Join{"cyd"});
        ASSERT_TRUE(cyd.receive_kind<net::Welcome>(REPLY_TIMEOUT));
        EXPECT_EQ(post("/api/note", R"({"name":"cyd","ip":"127.0.0.4","text":"in a fault"})"),
                  OK_REPLY);
        EXPECT_EQ(post("/api/ban", R"({"ip":"127.0.0.4","reason":"test"})"), OK_REPLY);
        const auto said = server->wait_for_line_starting(Stream::Err, FAILURE_LINE, 3s);
        ASSERT_TRUE(said);
        EXPECT_TRUE(said->starts_with(FAILURE_LINE + "1 failed writes, ")) << *said;
        EXPECT_TRUE(said->ends_with(", retrying: " + fault.reason)) << *said;
        const double failures_at_first = sample("dartem_store_write_failures_total");
        EXPECT_GE(failures_at_first, 1);

        // Five seconds of play in the fault: every state of each player reaches the other.
        std::vector<float> sent;
        std::vector<float> ana_heard;
        std::vector<float> bo_heard;
        const auto end = std::chrono::steady_clock::now() + 5s;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            sent.push_back(static_cast<float>(i));
            ana.send(at(sent.back()));
            bo.send(at(sent.back()));
            std::this_thread::sleep_for(20ms);
            collect_states(ana, ana_heard);
            collect_states(bo, bo_heard);
        }
        EXPECT_TRUE(eventually(
            [&] {
                collect_states(ana, ana_heard);
                collect_states(bo, bo_heard);
                return ana_heard.size() >= sent.size() && bo_heard.size() >= sent.size();
            },
            REPLY_TIMEOUT));
        EXPECT_EQ(ana_heard, sent);
        EXPECT_EQ(bo_heard, sent);

        // Retried all along, counted at every attempt, said once in those seconds.
        EXPECT_GE(sample("dartem_store_write_failures_total"), failures_at_first + 3);
        server->lines_during(Stream::Err, 100ms);
        const auto& errors = server->lines(Stream::Err);
        EXPECT_EQ(
            std::count_if(errors.begin(), errors.end(),
                          [](const std::string& line) { return line.starts_with(FAILURE_LINE); }),
            1);
        EXPECT_EQ(get("/api/players?q=cyd"), "{\"players\":[]}");

        // The fault over: the waiting writes reach the database, with nothing lost.
        ASSERT_NO_FATAL_FAILURE(fault.end(folder));
        std::string players;
        EXPECT_TRUE(eventually(
            [&] {
                players = get("/api/players?q=cyd");
                return players.find("\"banned\":true") != std::string::npos;
            },
            5s))
            << players;
        EXPECT_EQ(players.find("{\"players\":[{\"name\":\"cyd\",\"ip\":\"127.0.0.4\","), 0u)
            << players;
        EXPECT_NE(players.find("\"sessions\":1,"), std::string::npos) << players;
        EXPECT_NE(players.find("\"notes\":[{\"text\":\"in a fault\",\"by\":\"panel\","),
                  std::string::npos)
            << players;
        EXPECT_EQ(sample("dartem_store_writes_dropped_total"), 0);
        const auto resumed =
            server->wait_for_line_starting(Stream::Err, FAILURE_LINE + "writes resumed, ", 3s);
        EXPECT_TRUE(resumed) << "no line says the writes go through again";
    }
}

}  // namespace
}  // namespace dartem::e2e
