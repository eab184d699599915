// The panel's named accounts through the real binary: made by its admin commands on a data folder,
// every route against every role, an account added or removed while the server runs, and the
// commands' refusals.

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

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

// Tests the panel's accounts from outside, with the server binary run as separate processes on a
// data folder. run_admin runs one admin command to its exit, start_panel starts a server on the
// same folder, and Panel::send makes one HTTP request and returns the reply as text. The folder's
// database is what the processes share: an account made by a command becomes a login of the
// server, whether it was made before the start or during the run. Most replies are compared whole,
// against text built by json_reply.
constexpr std::chrono::milliseconds COMMAND_TIMEOUT{10000};
// Handed to the server as DARTEM_WEB_TOKEN. It belongs to no account: /api/me answers it as an
// admin named panel.
const std::string PANEL_TOKEN = "the-panels-own-token";

// What one finished command left behind. The status is optional, so a command that gave none fails
// a comparison with 0 instead of passing as a success.
struct AdminRun {
    std::optional<int> status;
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// The real binary's admin command, with DARTEM_DATA_DIR when `data_dir` is given.
AdminRun run_admin(const std::vector<std::string>& words, const std::string& data_dir) {
    ServerOptions options;
    options.arguments = {"admin"};
    options.arguments.insert(options.arguments.end(), words.begin(), words.end());
    // With an empty data_dir the variable is not set at all; the refusal test uses this to run
    // commands that have no database to work on.
    if (!data_dir.empty()) options.environment["DARTEM_DATA_DIR"] = data_dir;
    ServerProcess command(options);
    AdminRun run;
    // The exit is awaited before the lines are taken, so they are read from a finished command.
    run.status = command.wait_for_exit(COMMAND_TIMEOUT);
    run.out = command.lines(Stream::Out);
    run.err = command.lines(Stream::Err);
    return run;
}

// A new account's token: the last line `admin add` prints.
std::string add_account(const std::string& name, const std::string& role,
                        const std::string& data_dir) {
    const AdminRun run = run_admin({"add", name, "--role", role}, data_dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.size(), 2u);
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // This guard keeps the two subscripts in range and gives the caller an empty token.
    if (run.out.size() != 2) return {};
    EXPECT_EQ(run.out[0],
              "account " + name + " added with the role " + role + "; its token, shown only now:");
    return run.out[1];
}

// The reply to the last byte, header order included, so a header added, moved or renamed fails the
// comparisons. Content-Length is counted from the body: {"ok":true} gives 11.
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// 403 answers a login that is known but whose role may not do this; 401 below answers a token that
// belongs to nobody. The tests depend on the two staying distinct.
const std::string FORBIDDEN = json_reply("403 Forbidden", "{\"error\":\"forbidden\"}");
const std::string UNAUTHORIZED = json_reply("401 Unauthorized", "{\"error\":\"unauthorized\"}");

// A 400 with a code shows that the login was allowed through and the command itself turned the
// body down. That is how the table tells a permitted role from a forbidden one without the command
// taking effect.
std::string refused(const std::string& code) {
    return json_reply("400 Bad Request", "{\"error\":\"" + code + "\"}");
}

// A server with its two ports. The unique_ptr makes a Panel movable but not copyable, and ties the
// ServerProcess to its scope: when the Panel goes, so does the process object.
struct Panel {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> server;

    // From `source` when one is given. A wrong token counts against its sender's address, so a
    // test that sends many spreads them over addresses, as many clients would.
    std::string send(const std::string& method, const std::string& path, const std::string& body,
                     const std::string& token, const std::string& source = {}) const {
        // An empty token sends no Authorization header at all, which the server treats differently
        // from a wrong token.
        const std::string header = token.empty() ? "" : "Authorization: Bearer " + token + "\r\n";
        TcpClient client("127.0.0.1", web_port, source);
        // Empty text equals no reply the tests expect, so a failed connection shows up as a failed
        // comparison in the caller.
        if (!client.connected() ||
            !client.send(http_request(method, path, web_port, body, header))) {
            return "";
        }
        // The replies carry Connection: close, so the end of the connection marks the end of the
        // reply and no length has to be parsed.
        return client.read_until_close(std::chrono::seconds(5)).value_or("");
    }
};

Panel start_panel(const std::string& data_dir, bool with_token,
                  const std::map<std::string, std::string>& environment = {}) {
    Panel panel;
    panel.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(panel.game_port);
    // The web port is the one game_server_options chose, read back from the environment it
    // prepared.
    panel.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    options.environment["DARTEM_DATA_DIR"] = data_dir;
    if (with_token) options.environment["DARTEM_WEB_TOKEN"] = PANEL_TOKEN;
    // insert keeps an entry that is already there, so `environment` can add variables but not
    // replace one set above.
    options.environment.insert(environment.begin(), environment.end());
    panel.server = start_game_server(options, "127.0.0.1:" + std::to_string(panel.game_port));
    // Waits for the panel's own line as well, because a request sent before the panel listens
    // would be refused and look like a wrong reply.
    EXPECT_TRUE(panel.server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                     STARTUP_TIMEOUT));
    return panel;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The commands /api/me lists for an admin, in the server's order. They are compared as text, so a
// command added, removed or moved in the server has to be changed here as well.
const std::string ALL_COMMANDS =
    "[\"/api/ghost\",\"/api/world\",\"/api/action\",\"/api/chat\",\"/api/impact\",\"/api/kick\","
    "\"/api/ban\",\"/api/unban\",\"/api/warn\",\"/api/note\",\"/api/announcements\","
    "\"/api/announcements/update\",\"/api/announcements/remove\",\"/api/allowed\","
    "\"/api/allowed/remove\",\"/api/restart\",\"/api/restart/cancel\",\"/api/restart/skip\"]";

// The logins of the table's columns, in order; the last one's token is unknown.
enum Login { Viewer, Moderator, Admin, PanelToken, Unknown, LOGIN_COUNT };

// What a login gets from a command, as a whole reply; empty: not sent. A report's reply is
// checked by its status and how its body begins.
struct Expect {
    std::string reply;
};

Expect ok() {
    return {json_reply("200 OK", "{\"ok\":true}")};
}

// Sends the rows of one table as each login and compares the replies, then checks that the audit
// trail, the metrics and the ban list agree with what was sent.
TEST(Accounts, EveryRouteAgainstEveryRole) {
    const DataFolder data;
    // The positions follow the Login enum, which the loop uses as subscript. The accounts are made
    // before the server starts, so they are known from its first request. The last entry has the
    // form of a real token, 64 hexadecimal digits, but belongs to no account.
    const std::array<std::string, LOGIN_COUNT> tokens = {
        add_account("vera", "viewer", data.path), add_account("mona", "moderator", data.path),
        add_account("adam", "admin", data.path), PANEL_TOKEN, std::string(64, 'f')};
    const std::uint16_t metrics_port = find_free_port(PortUse::Tcp);
    const Panel panel = start_panel(
        data.path, true, {{"DARTEM_METRICS_BIND", "127.0.0.1:" + std::to_string(metrics_port)}});
    UdpClient ana("127.0.0.2", panel.game_port);
    ana.send(net::Join{"ana"});
    const auto welcome = ana.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    ASSERT_TRUE(welcome);
    const std::string ana_id = std::to_string(welcome->player_id);
    // The Welcome shows that the game side took ana. The panel's view is polled until it has her
    // too, because rows below use her number and /api/players is expected to begin with her.
    ASSERT_TRUE(eventually(
        [&] {
            return panel.send("GET", "/api/state", "", PANEL_TOKEN).find("\"name\":\"ana\"") !=
                   std::string::npos;
        },
        3s));

    struct Row {
        std::string method;
        std::string path;
        std::string body;
        // Viewer, moderator, admin and the panel's token; an unknown token always gets 401.
        std::array<Expect, 4> expect;
    };
    const Expect forbidden{FORBIDDEN};
    const std::vector<Row> rows = {
        {"GET", "/api/state", "", {}},
        {"POST", "/api/ghost", "{}", {forbidden, forbidden, ok(), ok()}},
        {"POST", "/api/world", "{\"hour\":12}", {forbidden, forbidden, ok(), ok()}},
        {"POST", "/api/action", "{\"action\":\"wave\"}", {forbidden, forbidden, ok(), ok()}},
        {"POST", "/api/chat", "{\"text\":\"hej\"}", {forbidden, ok(), ok(), ok()}},
        {"POST",
         "/api/impact",
         "{\"target_id\":0,\"damage\":0,\"bone\":-1}",
         {forbidden, forbidden, ok(), ok()}},
        // Nobody has the number: the command is reached and refuses it.
        {"POST",
         "/api/kick",
         "{\"target_id\":999}",
         {forbidden, Expect{refused("invalid_target")}, Expect{refused("invalid_target")},
          Expect{refused("invalid_target")}}},
        // The lengths a moderator may give each on an address of its own: a moderator's ban never
        // replaces the admins' given over it before.
        {"POST",
         "/api/ban",
         "{\"ip\":\"127.0.0.80\",\"minutes\":1}",
         {forbidden, ok(), ok(), ok()}},
        {"POST",
         "/api/ban",
         "{\"ip\":\"127.0.0.81\",\"minutes\":1440}",
         {forbidden, ok(), ok(), ok()}},
        {"POST",
         "/api/ban",
         "{\"ip\":\"127.0.0.77\",\"minutes\":1441}",
         {forbidden, forbidden, ok(), ok()}},
        {"POST", "/api/ban", "{\"ip\":\"127.0.0.77\"}", {forbidden, forbidden, ok(), ok()}},
        // A ban by player follows the same rule (and ana stays: every login here is refused).
        {"POST",
         "/api/ban",
         "{\"target_id\":" + ana_id + "}",
         {forbidden, forbidden, Expect{}, Expect{}}},
        {"POST",
         "/api/ban",
         "{\"target_id\":" + ana_id + ",\"minutes\":1441}",
         {forbidden, forbidden, Expect{}, Expect{}}},
        // A duration that is no duration is the body's fault, whoever sends it.
        {"POST",
         "/api/ban",
         "{\"ip\":\"127.0.0.77\",\"minutes\":0}",
         {forbidden, Expect{refused("invalid_minutes")}, Expect{refused("invalid_minutes")},
          Expect{refused("invalid_minutes")}}},
        {"POST",
         "/api/unban",
         "{\"ip\":\"127.0.0.78\"}",
         {forbidden, forbidden, Expect{refused("not_banned")}, Expect{refused("not_banned")}}},
        {"POST",
         "/api/warn",
         "{\"target_id\":" + ana_id + ",\"reason\":\"spam\"}",
         {forbidden, ok(), ok(), ok()}},
        {"GET", "/api/bans", "", {}},
        {"GET", "/api/events", "", {}},
        {"GET", "/api/audit", "", {}},
        {"POST",
         "/api/note",
         "{\"name\":\"ana\",\"ip\":\"127.0.0.2\",\"text\":\"uwaga\"}",
         {forbidden, ok(), ok(), ok()}},
        {"GET", "/api/players", "", {}},
        {"GET", "/api/samples", "", {}},
        {"GET", "/api/announcements", "", {}},
        {"POST",
         "/api/announcements",
         "{\"text\":\"witajcie\",\"interval_minutes\":30}",
         {forbidden, forbidden, ok(), ok()}},
        // Nothing has the number: the command is reached and refuses it.
        {"POST",
         "/api/announcements/update",
         "{\"id\":1,\"enabled\":false}",
         {forbidden, forbidden, Expect{refused("unknown_announcement")},
          Expect{refused("unknown_announcement")}}},
        {"POST",
         "/api/announcements/remove",
         "{\"id\":1}",
         {forbidden, forbidden, Expect{refused("unknown_announcement")},
          Expect{refused("unknown_announcement")}}},
        {"GET", "/api/allowed", "", {}},
        {"POST",
         "/api/allowed",
         "{\"ip\":\"127.0.0.90\",\"name\":\"ola\"}",
         {forbidden, forbidden, ok(), ok()}},
        {"POST",
         "/api/allowed/remove",
         "{\"ip\":\"127.0.0.91\"}",
         {forbidden, forbidden, Expect{refused("not_listed")}, Expect{refused("not_listed")}}},
        // Restarts are an admin's; none is asked or scheduled here, so each is reached and refused.
        {"GET", "/api/restart", "", {}},
        {"POST",
         "/api/restart",
         "{\"minutes\":1441}",
         {forbidden, forbidden, Expect{refused("invalid_minutes")},
          Expect{refused("invalid_minutes")}}},
        {"POST",
         "/api/restart/cancel",
         "{}",
         {forbidden, forbidden, Expect{refused("no_restart_asked")},
          Expect{refused("no_restart_asked")}}},
        {"POST",
         "/api/restart/skip",
         "{}",
         {forbidden, forbidden, Expect{refused("no_restart_scheduled")},
          Expect{refused("no_restart_scheduled")}}},
        {"GET",
         "/api/me",
         "",
         {Expect{json_reply("200 OK",
                            "{\"name\":\"vera\",\"role\":\"viewer\",\"commands\":[],"
                            "\"ban_minutes_max\":0}")},
          Expect{json_reply("200 OK",
                            "{\"name\":\"mona\",\"role\":\"moderator\",\"commands\":[\"/api/"
                            "chat\",\"/api/kick\",\"/api/ban\",\"/api/warn\",\"/api/note\"],"
                            "\"ban_minutes_max\":1440}")},
          Expect{json_reply("200 OK", "{\"name\":\"adam\",\"role\":\"admin\",\"commands\":" +
                                          ALL_COMMANDS + ",\"ban_minutes_max\":null}")},
          Expect{json_reply("200 OK", "{\"name\":\"panel\",\"role\":\"admin\",\"commands\":" +
                                          ALL_COMMANDS + ",\"ban_minutes_max\":null}")}}},
    };
    // Each report as it begins (a path may also be a command's, by POST).
    const std::map<std::string, std::string> report_begins = {
        {"/api/state", "^\\{\"bind_addr\":\"127\\.0\\.0\\.1:[0-9]+\",.*"},
        {"/api/bans", "^\\{\"bans\":\\[.*"},
        {"/api/events", "^\\{\"next\":[0-9]+,\"events\":\\[\\{\"seq\":1,.*"},
        {"/api/audit", "^\\{\"next\":[0-9]+,\"audit\":\\[.*"},
        {"/api/players", "^\\{\"players\":\\[\\{\"name\":\"ana\",.*"},
        {"/api/samples", "^\\{\"interval_secs\":10,\"uptime_secs\":[0-9]+,\"samples\":\\[.*"},
        {"/api/announcements", "^\\{\"announcements\":\\[.*"},
        {"/api/allowed", "^\\{\"private\":false,\"players\":\\[.*"},
        {"/api/restart", "^\\{\"next\":null,\"scheduled\":null,\"daily\":\\[\\]\\}$"},
    };
    // Counted while sending, to be compared with the audit trail. The 24 POST rows for four logins
    // make 96, less the four bans of ana that are not sent: 92.
    std::size_t routed_commands = 0;
    // The unknown token's requests each from an address of their own, twenty to a /24, so neither
    // an address nor a network spends its budget of failed logins.
    int unknown_sent = 0;
    for (const Row& row : rows) {
        for (int login = Viewer; login < LOGIN_COUNT; ++login) {
            SCOPED_TRACE(row.method + " " + row.path + " " + row.body + " as login " +
                         std::to_string(login));
            // An empty expectation skips a POST only. A GET row with none is still sent, as its
            // reply is checked against report_begins.
            if (login != Unknown && row.method == "POST") {
                if (row.expect[static_cast<std::size_t>(login)].reply.empty()) continue;
                ++routed_commands;
            }
            const std::string source =
                login == Unknown
                    ? fmt::format("127.0.{}.{}", 1 + unknown_sent / 20, 1 + unknown_sent % 20)
                    : "";
            if (login == Unknown) ++unknown_sent;
            const std::string reply =
                panel.send(row.method, row.path, row.body, tokens[login], source);
            // Has to come before the expectations are indexed: each row has four, and Unknown is
            // 4, one past the last.
            if (login == Unknown) {
                EXPECT_EQ(reply, UNAUTHORIZED);
                continue;
            }
            const Expect& expect = row.expect[static_cast<std::size_t>(login)];
            // /api/me is a GET without an entry in report_begins, so it takes the other branch and
            // is compared whole, list of commands included.
            if (row.method == "GET" && report_begins.count(row.path) == 1) {
                const HttpReply split = split_reply(reply);
                EXPECT_EQ(split.status_line, "HTTP/1.1 200 OK");
                // MatchesRegex must match the whole body, not a part of it, which is why the
                // patterns with open content end in ".*".
                EXPECT_THAT(split.body, ::testing::MatchesRegex(report_begins.at(row.path)));
            } else {
                EXPECT_EQ(reply, expect.reply);
            }
        }
    }

    // Every command an authenticated login sent is in the audit trail, the refusals by role
    // with their outcome, and none of the unknown token's.
    const std::string audit = split_reply(panel.send("GET", "/api/audit", "", tokens[Admin])).body;
    // Each entry has one "seq", so counting that text counts entries. An exact match also requires
    // that reports read by GET leave none, this reading of the trail included.
    EXPECT_EQ(count_of(audit, "{\"seq\":"), routed_commands) << audit;
    // The search is on the raw JSON text, where the trail writes a slash as \/ and a request's
    // body as a string of its own, with its quotes escaped. The expected text has to be spelled
    // the same way.
    EXPECT_NE(audit.find("\"by\":\"vera\",\"from\":\"127.0.0.1\",\"route\":\"POST \\/api\\/ghost\","
                         "\"params\":\"{}\",\"outcome\":\"forbidden\"}"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("\"by\":\"mona\",\"from\":\"127.0.0.1\",\"route\":\"POST \\/api\\/ban\","
                         "\"params\":\"{\\\"ip\\\":\\\"127.0.0.77\\\",\\\"minutes\\\":1441}\","
                         "\"outcome\":\"forbidden\"}"),
              std::string::npos)
        << audit;
    EXPECT_NE(audit.find("\"by\":\"adam\",\"from\":\"127.0.0.1\",\"route\":\"POST \\/api\\/note\""),
              std::string::npos)
        << audit;
    // Refusals by role are counted under their route and status, like every reply.
    std::string metrics;
    // Polled until /api/me, the table's last row, shows its four replies with 200; the counts
    // checked below belong to rows sent before it. The closing newline keeps 4 from matching 40.
    EXPECT_TRUE(eventually(
        [&] {
            metrics = split_reply(exchange("127.0.0.1", metrics_port,
                                           http_request("GET", "/metrics", metrics_port)))
                          .body;
            return metrics.find(
                       "dartem_panel_requests_total{route=\"/api/me\",status=\"200\"} 4\n") !=
                   std::string::npos;
        },
        3s))
        << metrics;
    // The numbers follow from the table. For /api/ghost the viewer and the moderator get 403, the
    // unknown token 401, the admin and the panel's token 200. For /api/ban the viewer is refused
    // in all seven rows and the moderator in four, which makes 11. A row added for either route
    // changes them.
    for (const std::string line : {
             "dartem_panel_requests_total{route=\"/api/ghost\",status=\"403\"} 2\n",
             "dartem_panel_requests_total{route=\"/api/ghost\",status=\"401\"} 1\n",
             "dartem_panel_requests_total{route=\"/api/ghost\",status=\"200\"} 2\n",
             "dartem_panel_requests_total{route=\"/api/ban\",status=\"403\"} 11\n",
         }) {
        EXPECT_NE(metrics.find(line), std::string::npos) << line;
    }

    // A ban's "by" is the name of the account that gave it.
    EXPECT_EQ(
        panel.send("POST", "/api/ban", "{\"ip\":\"127.0.0.79\",\"minutes\":30}", tokens[Moderator]),
        ok().reply);
    const std::string bans = split_reply(panel.send("GET", "/api/bans", "", tokens[Viewer])).body;
    // The last accepted ban of this address came from the panel's token and had no minutes, so its
    // end is null and its giver is "panel", not adam who banned it just before.
    EXPECT_NE(bans.find("{\"ip\":\"127.0.0.77\",\"name\":\"\",\"reason\":\"\","
                        "\"expires_in_secs\":null,\"by\":\"panel\","),
              std::string::npos)
        << bans;
    // A ban accepted is listed at once: no refused ban named ana's address.
    EXPECT_EQ(bans.find("127.0.0.2\""), std::string::npos) << bans;
    // The moderator's 30 minutes are reported in seconds: 30 times 60 is 1800.
    EXPECT_NE(bans.find("{\"ip\":\"127.0.0.79\",\"name\":\"\",\"reason\":\"\","
                        "\"expires_in_secs\":1800,\"by\":\"mona\","),
              std::string::npos)
        << bans;
}

// Without a token of its own (a loopback bind) the panel stays open to a request without one, as
// before; an account's token is still that account, with its role.
TEST(Accounts, AnOpenPanelCreditsAnAccountsTokenToItsAccount) {
    const DataFolder data;
    const std::string vera = add_account("vera", "viewer", data.path);
    // With false, DARTEM_WEB_TOKEN is not set, which is what leaves this panel open.
    const Panel panel = start_panel(data.path, false);
    // `me` is only the body expected from /api/me, while `chat` is a whole reply, since it differs
    // in status too.
    struct Case {
        std::string token;
        std::string me;
        std::string chat;
    };
    // The same chat command tells the two apart: with vera's token it is refused as a viewer's,
    // with no token it is accepted as the panel's admin. If the open panel ignored tokens, the
    // first case would get the second one's replies.
    const Case cases[] = {
        {vera, "{\"name\":\"vera\",\"role\":\"viewer\",\"commands\":[],\"ban_minutes_max\":0}",
         FORBIDDEN},
        {"",
         "{\"name\":\"panel\",\"role\":\"admin\",\"commands\":" + ALL_COMMANDS +
             ",\"ban_minutes_max\":null}",
         ok().reply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(panel.send("GET", "/api/me", "", c.token), json_reply("200 OK", c.me));
        EXPECT_EQ(panel.send("POST", "/api/chat", "{\"text\":\"hej\"}", c.token), c.chat);
    }
}

TEST(Accounts, ARunningServerTakesANewAccountAndRefusesARemovedOneWithinFiveSeconds) {
    const DataFolder data;
    // Started on a folder without accounts, so the server can learn of ola only while it runs.
    const Panel panel = start_panel(data.path, true);
    // Until the account is read its token is a wrong one: each look comes from an address and a
    // network of its own, or the looks would lock their address out before it is read.
    int looks = 0;
    const auto me = [&](const std::string& token) {
        ++looks;
        const std::string source =
            "127." + std::to_string(1 + looks / 250) + "." + std::to_string(looks % 250) + ".1";
        return split_reply(panel.send("GET", "/api/me", "", token, source)).status_line;
    };
    // From the command's start to the first request that sees its change.
    const auto seen_within = [](auto started) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
    };
    // Taken before the command starts, so the five seconds have to cover the command's own run as
    // well as the server's noticing.
    auto started = std::chrono::steady_clock::now();
    const std::string ola = add_account("ola", "moderator", data.path);
    // An empty token would be sent as no token at all, and the looks below would then test
    // something else.
    ASSERT_FALSE(ola.empty());
    // The wait is longer than the limit checked next, so an account that is taken late but still
    // within ten seconds is reported with its time and the test goes on.
    ASSERT_TRUE(eventually([&] { return me(ola) == "HTTP/1.1 200 OK"; }, 10s));
    EXPECT_LT(seen_within(started), 5s);
    // Sent from the default address, which none of the failed looks has used.
    EXPECT_EQ(panel.send("POST", "/api/chat", "{\"text\":\"hej\"}", ola), ok().reply);

    started = std::chrono::steady_clock::now();
    const AdminRun removed = run_admin({"remove", "ola"}, data.path);
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, std::vector<std::string>{"account ola removed"});
    // Expects 401, not 403: once the account is gone its token is an unknown one, not a login with
    // too low a role.
    ASSERT_TRUE(eventually([&] { return me(ola) == "HTTP/1.1 401 Unauthorized"; }, 10s));
    EXPECT_LT(seen_within(started), 5s);
    EXPECT_EQ(panel.send("POST", "/api/chat", "{\"text\":\"hej\"}", ola), UNAUTHORIZED);
}

TEST(AdminCommands, ListNamesRolesAndTimesAndTheDatabaseKeepsNoToken) {
    const DataFolder data;
    const std::string ola = add_account("ola", "moderator", data.path);
    const std::string ala = add_account("ala", "admin", data.path);
    // The length and the alphabet are both checked, as the token goes into an HTTP header as it
    // stands.
    ASSERT_EQ(ola.size(), 64u);
    EXPECT_EQ(ola.find_first_not_of("0123456789abcdef"), std::string::npos) << ola;
    EXPECT_NE(ola, ala);

    const AdminRun listed = run_admin({"list"}, data.path);
    EXPECT_EQ(listed.status, 0);
    // The heading and one row for each account. The rows are in order of name: ala comes first
    // although ola was added before.
    ASSERT_EQ(listed.out.size(), 3u);
    EXPECT_EQ(listed.out[0], "NAME                             ROLE      CREATED");
    const std::string row_pattern = "^[a-z]+ +[a-z]+ +20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z$";
    EXPECT_THAT(listed.out[1], ::testing::MatchesRegex(row_pattern));
    // The first 43 characters are the fixed part of a row: the name padded to 32 and a space, then
    // the role padded to 9 and a space. The time after them changes from run to run, so only its
    // form is checked, by the pattern above.
    EXPECT_EQ(listed.out[1].substr(0, 43), "ala                              admin     ");
    EXPECT_EQ(listed.out[2].substr(0, 43), "ola                              moderator ");

    std::vector<std::string> stored = stored_values(data.path, "SELECT * FROM accounts");
    // Two accounts with four columns each. A column added to the table changes this number, and
    // its values are then searched for the tokens as well.
    ASSERT_EQ(stored.size(), 8u);
    for (const std::string& value : stored) {
        // Searched as a part of the value, so a token stored with something around it would be
        // found too.
        EXPECT_EQ(value.find(ola), std::string::npos);
        EXPECT_EQ(value.find(ala), std::string::npos);
    }
    const std::vector<std::string> hashes =
        stored_values(data.path, "SELECT token_sha256 FROM accounts ORDER BY name");
    ASSERT_EQ(hashes.size(), 2u);
    // A token has this same form, 64 hexadecimal digits, so the pattern alone does not tell a hash
    // from a token; the loop above does that.
    EXPECT_THAT(hashes[0], ::testing::MatchesRegex("^[0-9a-f]{64}$"));
}

// Status 1 is for a well-formed command that cannot be carried out, with one error line. Status 2
// is for a wrong command line, where the usage follows the error.
TEST(AdminCommands, RefuseWithAnErrorLineAndTheirExitStatus) {
    const DataFolder data;
    // The one account there is: "add ola" needs it to fail as a duplicate, and the listing at the
    // end needs it to show that nothing changed.
    add_account("ola", "viewer", data.path);
    const std::vector<std::string> usage = {
        "Usage: dartem-server admin add NAME --role viewer|moderator|admin",
        "       dartem-server admin list",
        "       dartem-server admin remove NAME",
    };
    const auto with_usage = [&](const std::string& error) {
        std::vector<std::string> lines = {error};
        lines.insert(lines.end(), usage.begin(), usage.end());
        return lines;
    };
    // `words` are what follows "admin" on the command line; an empty list runs "admin" alone.
    // `err` is the whole of standard error, line by line.
    struct Case {
        std::vector<std::string> words;
        bool with_data_dir;
        int status;
        std::vector<std::string> err;
    };
    const std::string no_records =
        "Error: accounts need DARTEM_DATA_DIR or DARTEM_DATABASE_URL: a database in memory ends "
        "with its process";
    // Each case is wrong in one way only, so its message can come from one check. "remove ola"
    // without a data folder names an account that exists in the folder, yet gets the same refusal
    // as the others without one. The name panel has the right form but is reserved: /api/me
    // reports the panel's own token under it.
    const std::vector<Case> cases = {
        {{"list"}, false, 1, {no_records}},
        {{"add", "ala", "--role", "admin"}, false, 1, {no_records}},
        {{"remove", "ola"}, false, 1, {no_records}},
        {{"add", "ola", "--role", "admin"},
         true,
         1,
         {"Error: an account named ola exists already"}},
        {{"remove", "ala"}, true, 1, {"Error: no account is named ala"}},
        {{"add", "ala", "--role", "root"},
         true,
         2,
         with_usage("Error: unknown role root: viewer, moderator or admin")},
        {{"add", "ala"},
         true,
         2,
         with_usage("Error: admin add needs --role viewer|moderator|admin")},
        {{"add", "ala", "--role"}, true, 2, with_usage("Error: --role needs one role")},
        {{"add", "Ala", "--role", "admin"},
         true,
         2,
         with_usage("Error: Ala is no account name: 1 to 32 of a-z 0-9 . _ -, beginning with a "
                    "letter or a digit, not panel")},
        {{"add", "panel", "--role", "admin"},
         true,
         2,
         with_usage("Error: panel is no account name: 1 to 32 of a-z 0-9 . _ -, beginning with a "
                    "letter or a digit, not panel")},
        {{"remove"}, true, 2, with_usage("Error: admin remove needs one NAME")},
        {{"list", "ola"}, true, 2, with_usage("Error: admin list takes no name")},
        {{}, true, 2, with_usage("Error: admin needs add, list or remove")},
        {{"grant", "ola"}, true, 2, with_usage("Error: unknown admin command grant")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        const AdminRun run = run_admin(c.words, c.with_data_dir ? data.path : "");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // A refusal writes to standard error only, so a script that reads the output never takes
        // an error for a result.
        EXPECT_TRUE(run.out.empty());
    }
    // Nothing refused changed the accounts.
    const AdminRun listed = run_admin({"list"}, data.path);
    ASSERT_EQ(listed.out.size(), 2u);
    // Still a viewer: the refused "add ola --role admin" must not have changed the role of the
    // account that was there.
    EXPECT_EQ(listed.out[1].substr(0, 43), "ola                              viewer    ");
}

// The running server keeps an admin's ban from a moderator's shorter one, across a restart too (a
// stored ban counts as an admin's), and counts a moderator's bans by the hourly number it is given.
TEST(Accounts, AModeratorNeitherUndoesAnAdminsBanNorBansPastItsHourlyNumber) {
    const DataFolder data;
    const std::string mona = add_account("mona", "moderator", data.path);
    const std::string adam = add_account("adam", "admin", data.path);
    const std::string rate_limited =
        json_reply("429 Too Many Requests", "{\"error\":\"rate_limited\"}");
    // The start of the entry up to the giver; the fields after it are not compared. The reason
    // "cheat" and the null end would both be different if mona's ban had replaced it.
    const std::string permanent_by_adam =
        "{\"ip\":\"127.0.0.90\",\"name\":\"\",\"reason\":\"cheat\",\"expires_in_secs\":null,"
        "\"by\":\"adam\",";
    {
        // Lives in this inner scope only, so its ServerProcess is destroyed before the second
        // server is started on the same folder.
        const Panel panel = start_panel(data.path, true, {{"DARTEM_MODERATOR_BANS_PER_HOUR", "2"}});
        const auto ban = [&](const std::string& token, const std::string& body) {
            return panel.send("POST", "/api/ban", body, token);
        };
        ASSERT_EQ(ban(adam, "{\"ip\":\"127.0.0.90\",\"reason\":\"cheat\"}"), ok().reply);
        // One minute is well within what a moderator may give, so it is adam's standing ban that
        // refuses this. The refusal does not use up mona's hourly number: with a limit of 2, the
        // next two bans still pass and the third is stopped.
        EXPECT_EQ(ban(mona, "{\"ip\":\"127.0.0.90\",\"minutes\":1,\"reason\":\"x\"}"), FORBIDDEN);
        EXPECT_EQ(ban(mona, "{\"ip\":\"127.0.0.91\",\"minutes\":5}"), ok().reply);
        EXPECT_EQ(ban(mona, "{\"ip\":\"127.0.0.92\",\"minutes\":5}"), ok().reply);
        EXPECT_EQ(ban(mona, "{\"ip\":\"127.0.0.93\",\"minutes\":5}"), rate_limited);
        // The same address and length that mona was just refused: the hourly number does not hold
        // back an admin.
        EXPECT_EQ(ban(adam, "{\"ip\":\"127.0.0.93\",\"minutes\":5}"), ok().reply);
        const std::string bans = split_reply(panel.send("GET", "/api/bans", "", mona)).body;
        EXPECT_NE(bans.find(permanent_by_adam), std::string::npos) << bans;
        const std::string audit = split_reply(panel.send("GET", "/api/audit", "", adam)).body;
        // One forbidden, two accepted and one rate-limited: the refused attempts are in the trail
        // as well.
        EXPECT_EQ(count_of(audit, "\"by\":\"mona\""), 4u) << audit;
        EXPECT_NE(audit.find("\"outcome\":\"rate_limited\""), std::string::npos) << audit;
        ASSERT_TRUE(eventually(
            [&] {
                return stored_values(data.path, "SELECT count(*) FROM bans") ==
                       std::vector<std::string>{"4"};
            },
            5s));
    }
    const Panel restarted = start_panel(data.path, true);
    // 1440 minutes is the longest ban a moderator may give, so the length is not what refuses it.
    // The answer has to come from the ban read back from the database.
    EXPECT_EQ(restarted.send("POST", "/api/ban", "{\"ip\":\"127.0.0.90\",\"minutes\":1440}", mona),
              FORBIDDEN);
    const std::string bans = split_reply(restarted.send("GET", "/api/bans", "", mona)).body;
    // The entry came through the restart and mona's attempt with its reason, its giver and its
    // missing end unchanged.
    EXPECT_NE(bans.find(permanent_by_adam), std::string::npos) << bans;
}

}  // namespace
}  // namespace dartem::e2e
