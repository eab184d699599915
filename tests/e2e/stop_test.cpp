// A stop through the real binary: SIGTERM or SIGINT tells the players, closes every session with
// its true play time, drains the store within its bound and ends with its last line and exit 0;
// SIGKILL leaves the sessions to be closed as a crash by the next start on the same records.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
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
#include "support/stored_values.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The store's drain at a stop, and room for the rest of the stop on a loaded machine.
constexpr auto DRAIN_LIMIT = 10s;
constexpr auto STOP_MARGIN = 3s;
// A session's stored play time against the time the test played: whole seconds on both ends.
constexpr std::int64_t PLAY_TOLERANCE_SECS = 2;
constexpr std::string_view TOLD = "Serwer zostaje zatrzymany";

std::int64_t wall_now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Players from the test's own clients, each able to hear the server's chat.
struct Players {
    std::vector<std::unique_ptr<UdpClient>> clients;
    Clock::time_point joined;

    Players(const PanelServer& server, int count) {
        for (int i = 0; i < count; ++i) {
            clients.push_back(
                std::make_unique<UdpClient>(fmt::format("127.0.0.{}", 2 + i), server.game_port));
            clients.back()->send(net::Join{fmt::format("gracz{}", i + 1)});
            EXPECT_TRUE(clients.back()->receive_kind<net::Welcome>(REPLY_TIMEOUT))
                << "gracz" << i + 1 << " was not welcomed";
        }
        joined = Clock::now();
    }

    // Plays on, a ping a second, so nobody times out.
    void play_for(std::chrono::seconds duration) {
        const auto until = Clock::now() + duration;
        while (Clock::now() < until) {
            for (auto& client : clients)
                client->send(net::Ping{1});
            std::this_thread::sleep_for(std::min<Clock::duration>(1s, until - Clock::now()));
        }
    }
};

// The project's bot: `count` players sending states at 60 Hz for longer than any test here.
std::unique_ptr<ServerProcess> start_bots(const PanelServer& server, int count) {
    ServerOptions options;
    options.binary = DARTEM_BOT_BINARY;
    options.arguments = {"--server",   fmt::format("127.0.0.1:{}", server.game_port),
                         "--players",  std::to_string(count),
                         "--rate",     "60",
                         "--duration", "100"};
    auto bots = std::make_unique<ServerProcess>(options);
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(server.process->wait_for_line_starting(
            Stream::Out, "[dartem-server] + player #", STARTUP_TIMEOUT))
            << "bot " << i + 1 << " did not join";
    }
    return bots;
}

std::int64_t whole_seconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

std::string whole(const std::vector<std::string>& values) {
    return ::testing::PrintToString(values);
}

// What a SQLite data folder holds about the stays: name, play time in seconds, reason.
std::vector<std::string> stays(const std::string& data_dir) {
    return stored_values(data_dir,
                         "SELECT name, left_at - joined, COALESCE(reason, 'open') FROM sessions"
                         " ORDER BY id");
}

// The stop's lines on standard output, in order, the last one last; the drain's line returned.
std::string expect_stop_lines(ServerProcess& process, const std::string& signal_name) {
    const auto drained = process.wait_for_line_starting(
        Stream::Out, "[dartem-server] store: ", DRAIN_LIMIT + STOP_MARGIN);
    EXPECT_TRUE(drained) << "no line about the store's drain";
    EXPECT_EQ(process.wait_for_exit(5s), 0);
    const std::vector<std::string>& lines = process.lines(Stream::Out);
    const auto stopping =
        std::find(lines.begin(), lines.end(), "[dartem-server] " + signal_name + ": stopping");
    EXPECT_NE(stopping, lines.end()) << "no line says the stop began";
    EXPECT_LT(stopping, std::find(lines.begin(), lines.end(), drained.value_or("")));
    EXPECT_EQ(lines.back(), "[dartem-server] stopped");
    return drained.value_or("");
}

// How many writes the drain's line says went through, and how many it says were lost.
std::pair<long, long> drain_figures(const std::string& line) {
    long written = -1;
    long lost = 0;
    const int read = std::sscanf(
        line.c_str(), "[dartem-server] store: %ld writes went through at the stop, %ld lost",
        &written, &lost);
    EXPECT_GE(read, 1) << line;
    return {written, lost};
}

// The panel's `before` chat lines, then the stop's line.
void expect_told(UdpClient& client, int before) {
    for (int i = 0; i < before; ++i) {
        const auto chat = client.receive_kind<net::Chat>(REPLY_TIMEOUT);
        ASSERT_TRUE(chat) << "panel line " << i << " did not come";
        EXPECT_EQ(chat->text, fmt::format("linia {}", i));
    }
    const auto chat = client.receive_kind<net::Chat>(REPLY_TIMEOUT);
    ASSERT_TRUE(chat) << "a player was not told";
    EXPECT_EQ(chat->player_id, 0);
    EXPECT_EQ(chat->name, "SERVER");
    EXPECT_EQ(chat->text, TOLD);
}

struct StopCase {
    std::string name;
    int signal_number;
    std::string signal_name;
    int players;  // the test's own clients, who must be told
    int bots;     // the project's bot at 60 Hz
    // Panel chat lines queued while another connection holds a write transaction on the file,
    // released once the stop has begun: the drain has that many writes and more to get through.
    int busy_lines;
};

TEST(Stop, ASignalTellsThePlayersClosesTheirSessionsWithTheirPlayTimeAndLosesNoWrite) {
    const std::vector<StopCase> cases = {
        {"idle", SIGTERM, "SIGTERM", 0, 0, 0},
        {"idle on SIGINT", SIGINT, "SIGINT", 0, 0, 0},
        {"two players", SIGTERM, "SIGTERM", 2, 0, 0},
        {"16 bots at 60 Hz", SIGTERM, "SIGTERM", 0, 16, 0},
        {"the store busy", SIGTERM, "SIGTERM", 2, 0, 40},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DataFolder data;
        PanelServer server = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
        ASSERT_TRUE(server.process->running());
        const auto joining = Clock::now();
        Players players(server, c.players);
        const auto bots = c.bots > 0 ? start_bots(server, c.bots) : nullptr;
        const auto all_joined = Clock::now();
        players.play_for(3s);

        sqlite3* raw = nullptr;
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(nullptr, &sqlite3_close);
        if (c.busy_lines > 0) {
            ASSERT_EQ(sqlite3_open(fmt::format("{}/dartem.sqlite3", data.path).c_str(), &raw),
                      SQLITE_OK);
            holder.reset(raw);
            sqlite3_busy_timeout(raw, 5000);
            ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            for (int i = 0; i < c.busy_lines; ++i) {
                ASSERT_EQ(post_reply(server.web_port, "/api/chat",
                                     fmt::format(R"({{"text":"linia {}"}})", i)),
                          OK_REPLY);
            }
        }
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(server.process->pid(), c.signal_number), 0);
        for (auto& client : players.clients)
            expect_told(*client, c.busy_lines);
        if (holder) {
            ASSERT_TRUE(server.process->wait_for_line_starting(
                Stream::Out, "[dartem-server] " + c.signal_name + ": stopping", 5s));
            ASSERT_EQ(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            holder.reset();
        }
        const auto [written, lost] =
            drain_figures(expect_stop_lines(*server.process, c.signal_name));
        // The line counts what still waited when the drain began, which the store thread may
        // have cut short by then; what the file holds says whether anything was lost.
        EXPECT_GE(written, 0);
        EXPECT_EQ(lost, 0) << whole(server.process->lines(Stream::Err));

        // Every stay closed at the stop with the time played: at least from the last join to
        // the signal, at most from the first join to the stop, which comes within its turn.
        const std::int64_t shortest = whole_seconds(signalled - all_joined) - PLAY_TOLERANCE_SECS;
        const std::int64_t longest = whole_seconds(signalled - joining) + PLAY_TOLERANCE_SECS;
        const std::vector<std::string> rows = stays(data.path);
        ASSERT_EQ(rows.size(), 3u * static_cast<std::size_t>(c.players + c.bots)) << whole(rows);
        for (std::size_t i = 0; i < rows.size(); i += 3) {
            SCOPED_TRACE(rows[i]);
            EXPECT_EQ(rows[i + 2], "server_stop");
            EXPECT_GE(std::stoll(rows[i + 1]), shortest);
            EXPECT_LE(std::stoll(rows[i + 1]), longest);
        }
        // No event lost: numbered from 1 without a gap, the stop last.
        const std::vector<std::string> events = stored_values(
            data.path,
            "SELECT COUNT(*) = MAX(seq), (SELECT kind FROM events ORDER BY seq DESC LIMIT 1),"
            " (SELECT COUNT(*) FROM events WHERE kind = 'chat') FROM events");
        EXPECT_EQ(events, (std::vector<std::string>{"1", "stop", std::to_string(c.busy_lines)}));

        // The next start on the same records finds nothing to mend.
        PanelServer again = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
        ASSERT_EQ(::kill(again.process->pid(), SIGTERM), 0);
        expect_stop_lines(*again.process, "SIGTERM");
        EXPECT_EQ(stays(data.path), rows);
        EXPECT_EQ(stored_values(data.path, "SELECT COUNT(*) FROM events WHERE kind = 'crash'"),
                  std::vector<std::string>{"0"});
    }
}

TEST(Stop, ASecondSignalDuringTheDrainEndsAtOnceAndSaysSo) {
    const DataFolder data;
    PanelServer server = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
    Players players(server, 1);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(fmt::format("{}/dartem.sqlite3", data.path).c_str(), &raw), SQLITE_OK);
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> holder(raw, &sqlite3_close);
    sqlite3_busy_timeout(raw, 5000);
    // Nothing the drain tries can be written while this is held.
    ASSERT_EQ(sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(::kill(server.process->pid(), SIGTERM), 0);
    ASSERT_TRUE(server.process->wait_for_line_starting(Stream::Out,
                                                       "[dartem-server] SIGTERM: stopping", 5s));
    ASSERT_TRUE(players.clients.front()->receive_kind<net::Chat>(REPLY_TIMEOUT));
    const auto second = Clock::now();
    ASSERT_EQ(::kill(server.process->pid(), SIGTERM), 0);
    EXPECT_EQ(server.process->wait_for_exit(DRAIN_LIMIT), 128 + SIGTERM);
    EXPECT_LT(Clock::now() - second, 2s);
    EXPECT_TRUE(server.process->wait_for_line(
        Stream::Err,
        [](std::string_view line) {
            return line == "[dartem-server] SIGTERM again: stopping at once";
        },
        1s));
    for (const std::string& line : server.process->lines(Stream::Out))
        EXPECT_NE(line, "[dartem-server] stopped");
}

// The sessions of a killed run are closed by the next start: as a crash, no later than the kill
// and at most a minute before it, and one event says the run before ended without a stop.
TEST(Stop, AKilledRunsSessionsAreClosedAsACrashByTheNextStartWithOneEvent) {
    const DataFolder data;
    PanelServer server = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
    Players players(server, 2);
    ASSERT_TRUE(eventually([&] { return stays(data.path).size() == 6; }, 5s))
        << whole(stays(data.path));
    players.play_for(2s);
    const std::int64_t killed = wall_now();
    ASSERT_EQ(::kill(server.process->pid(), SIGKILL), 0);
    ASSERT_EQ(server.process->wait_for_exit(5s), 128 + SIGKILL);

    PanelServer again = start_panel_server({{"DARTEM_DATA_DIR", data.path}});
    const std::vector<std::string> closed = stored_values(
        data.path, fmt::format("SELECT name, reason, left_at >= joined AND left_at <= {0}"
                               " AND left_at >= {0} - 60 FROM sessions ORDER BY id",
                               killed));
    EXPECT_EQ(closed, (std::vector<std::string>{"gracz1", "crash", "1", "gracz2", "crash", "1"}));
    // The start of the killed run, its joins, then the crash noted by this start before its own.
    ASSERT_TRUE(eventually(
        [&] {
            return stored_values(data.path, "SELECT kind FROM events ORDER BY seq") ==
                   std::vector<std::string>{"start", "join", "join", "crash", "start"};
        },
        5s))
        << whole(stored_values(data.path, "SELECT kind FROM events ORDER BY seq"));
    ASSERT_EQ(::kill(again.process->pid(), SIGTERM), 0);
    expect_stop_lines(*again.process, "SIGTERM");
}

struct FleetCase {
    std::string name;
    bool frozen;  // PostgreSQL stopped with SIGSTOP before the signal
};

TEST(Stop, WithPostgresqlUpNothingIsLostAndFrozenTheDrainEndsWithinItsBoundSayingWhatWasLost) {
    SKIP_WITHOUT_POSTGRESQL();
    const std::vector<FleetCase> cases = {{"up", false}, {"frozen", true}};
    for (const FleetCase& c : cases) {
        SCOPED_TRACE(c.name);
        PostgresCluster cluster;
        ASSERT_TRUE(cluster.started());
        PanelServer server = start_panel_server({{"DARTEM_DATABASE_URL", cluster.url()}});
        ASSERT_TRUE(server.process->running());
        Players players(server, 2);
        ASSERT_TRUE(eventually(
            [&] {
                return cluster.sql(
                    "DO $$ BEGIN IF (SELECT COUNT(*) FROM sessions WHERE left_at IS NULL) <> 2"
                    " THEN RAISE EXCEPTION 'not yet'; END IF; END $$");
            },
            5s));
        players.play_for(3s);
        if (c.frozen) {
            ASSERT_TRUE(cluster.freeze());
        }
        const auto played =
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - players.joined);
        const auto signalled = Clock::now();
        ASSERT_EQ(::kill(server.process->pid(), SIGTERM), 0);
        for (auto& client : players.clients) {
            const auto chat = client->receive_kind<net::Chat>(REPLY_TIMEOUT);
            ASSERT_TRUE(chat);
            EXPECT_EQ(chat->text, TOLD);
        }
        const auto [written, lost] = drain_figures(expect_stop_lines(*server.process, "SIGTERM"));
        EXPECT_LT(Clock::now() - signalled, DRAIN_LIMIT + STOP_MARGIN);
        if (c.frozen) {
            // Both closes and the stop event waited, and none could be written.
            EXPECT_GE(lost, 3);
            EXPECT_EQ(written, 0);
            ASSERT_TRUE(cluster.thaw());
            continue;
        }
        EXPECT_GE(written, 0);
        EXPECT_EQ(lost, 0) << whole(server.process->lines(Stream::Err));
        EXPECT_TRUE(cluster.sql(
            fmt::format("DO $$ BEGIN IF (SELECT COUNT(*) FROM sessions WHERE reason = 'server_stop'"
                        " AND abs(left_at - joined - {}) <= {}) <> 2"
                        " OR (SELECT kind FROM events ORDER BY seq DESC LIMIT 1) <> 'stop'"
                        " OR (SELECT COUNT(*) <> MAX(seq) FROM events)"
                        " THEN RAISE EXCEPTION 'not as stopped'; END IF; END $$",
                        played.count(), PLAY_TOLERANCE_SECS)));
    }
}

}  // namespace
}  // namespace dartem::e2e
