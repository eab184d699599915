// The settings through the real binary: a value an added setting cannot use stops the start with
// its Error: line and status 1 before anything is bound; the allow-list takes networks and
// refuses an entry it cannot read; --check-config says what every setting holds and where from.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_folder.hpp"
#include "support/free_port.hpp"
#include "support/game_server.hpp"

namespace dartem::e2e {
namespace {

constexpr std::chrono::milliseconds EXIT_TIMEOUT{10000};

struct Refused {
    std::string variable;
    std::string value;
    std::string error;  // the whole line on standard error
};

std::string refusal(const std::string& variable, const std::string& shown,
                    const std::string& rest) {
    return "Error: " + variable + ": \"" + shown + "\" is not " + rest;
}

const std::string NETWORK =
    "an IP address or network; expected addresses or networks separated by commas, such as "
    "203.0.113.7, 203.0.113.0/24, 2001:db8::/48 (a network's host bits zero)";

TEST(Settings, AnUnusableAddedValueStopsTheStartWithItsLineAndBindsNothing) {
    const std::string port = "a port; expected a whole number from 1 to 65535";
    const std::vector<Refused> cases = {
        {"DARTEM_MAX_AMPLIFICATION", "32x",
         refusal("DARTEM_MAX_AMPLIFICATION", "32x",
                 "a factor; expected a whole number N from 1 to 1000")},
        {"DARTEM_MAX_AMPLIFICATION", "5000",
         refusal("DARTEM_MAX_AMPLIFICATION", "5000",
                 "a factor; expected a whole number N from 1 to 1000")},
        {"DARTEM_RECV_BUFFER_KIB", "4M",
         refusal("DARTEM_RECV_BUFFER_KIB", "4M",
                 "a size in KiB; expected a whole number from 0 (the system's) to 1048576")},
        {"DARTEM_RATE_LIMITS", "chat=5,impact=fast",
         refusal("DARTEM_RATE_LIMITS", "impact=fast",
                 "a rate limit; expected kind=N, ... with N a whole number from 1 to 100000 and "
                 "kind one of chat, player_state, world_state, impact, player_aux, object_batch, "
                 "value_list, pair_list")},
        {"DARTEM_QUERY_PORT", "0", refusal("DARTEM_QUERY_PORT", "0", port)},
        {"AGONES_SDK_HTTP_PORT", "sdk", refusal("AGONES_SDK_HTTP_PORT", "sdk", port)},
        {"DARTEM_SERVER_NAME", std::string(65, 'n'),
         refusal("DARTEM_SERVER_NAME", std::string(65, 'n'),
                 "a server name; expected at most 64 bytes of text without control characters")},
        {"DARTEM_METRICS_BIND", "127.0.0.1:metrics",
         refusal("DARTEM_METRICS_BIND", "127.0.0.1:metrics",
                 "a bind address; expected a host name, an IPv4 address or an IPv6 one in "
                 "brackets, with :PORT from 1 to 65535 or alone")},
        {"DARTEM_DATA_DIR", "/tmp/dartem\tdata",
         refusal("DARTEM_DATA_DIR", "/tmp/dartem\tdata",
                 "a folder; expected a folder's path without control characters")},
        {"DARTEM_DATABASE_URL", "host=db password=hunter2",
         "Error: cannot open the database DARTEM_DATABASE_URL: not a postgresql:// or postgres:// "
         "URL"},
        {"DARTEM_MODERATOR_BANS_PER_HOUR", "0",
         refusal("DARTEM_MODERATOR_BANS_PER_HOUR", "0",
                 "a number of bans; expected a whole number from 1 to 10000")},
        {"DARTEM_AUDIT_KEEP_DAYS", "half a year",
         refusal("DARTEM_AUDIT_KEEP_DAYS", "half a year",
                 "a number of days; expected a whole number from 0 (kept for ever) to 36500")},
        {"DARTEM_WEB_ALLOW_IP", "203.0.113.0/24, 198.51.100.7/24",
         refusal("DARTEM_WEB_ALLOW_IP", "198.51.100.7/24", NETWORK)},
        {"DARTEM_WEB_ALLOW_IP", "10.0.0.5, office",
         refusal("DARTEM_WEB_ALLOW_IP", "office", NETWORK)},
    };
    for (const Refused& test : cases) {
        SCOPED_TRACE(test.variable + "=" + test.value);
        ServerOptions options = game_server_options(find_free_port());
        options.environment[test.variable] = test.value;
        ServerProcess server(options);
        EXPECT_EQ(server.wait_for_exit(EXIT_TIMEOUT), 1);
        EXPECT_EQ(server.lines(Stream::Err), std::vector<std::string>{test.error});
        // The listening line follows the bind: nothing was bound.
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
        EXPECT_EQ(server.lines(Stream::Err)[0].find("hunter2"), std::string::npos);
    }
}

TEST(Settings, EveryUnusableValueHasItsLine) {
    ServerOptions options = game_server_options(find_free_port());
    options.environment["DARTEM_MAX_AMPLIFICATION"] = "0";
    options.environment["DARTEM_WEB_ALLOW_IP"] = "localhost";
    ServerProcess server(options);
    EXPECT_EQ(server.wait_for_exit(EXIT_TIMEOUT), 1);
    EXPECT_EQ(
        server.lines(Stream::Err),
        (std::vector<std::string>{refusal("DARTEM_MAX_AMPLIFICATION", "0",
                                          "a factor; expected a whole number N from 1 to 1000"),
                                  refusal("DARTEM_WEB_ALLOW_IP", "localhost", NETWORK)}));
}

// An admin command works on the records the server would open: with a setting refused it would
// work on others, in memory, so it stops as the server does.
TEST(Settings, AnAdminCommandStopsOnAnUnusableValueToo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DARTEM_DATA_DIR", "/tmp/dartem\tdata"},
        {"DARTEM_CHAT_KEEP_DAYS", "week"},
    };
    for (const auto& [variable, value] : cases) {
        SCOPED_TRACE(variable);
        ServerOptions options;
        options.environment[variable] = value;
        options.arguments = {"admin", "list"};
        ServerProcess process(options);
        EXPECT_EQ(process.wait_for_exit(EXIT_TIMEOUT), 1);
        const std::string rest =
            variable == "DARTEM_DATA_DIR"
                ? "a folder; expected a folder's path without control characters"
                : "a number of days; expected a whole number from 0 (kept for ever) to 36500";
        EXPECT_EQ(process.lines(Stream::Err),
                  std::vector<std::string>{refusal(variable, value, rest)});
        EXPECT_EQ(process.lines(Stream::Out), std::vector<std::string>{});
    }
}

TEST(Settings, TheAllowListTakesNetworksAndSaysSo) {
    const std::uint16_t game_port = find_free_port();
    ServerOptions options = game_server_options(game_port);
    options.environment["DARTEM_WEB_ALLOW_IP"] = "203.0.113.0/24, ,::ffff:10.0.0.6, 2001:db8::/48";
    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out,
                                             "[dartem-web] restricted to IPs:", STARTUP_TIMEOUT),
              "[dartem-web] restricted to IPs: [203.0.113.0/24, 10.0.0.6, 2001:db8::/48]");
}

// Whether a network namespace of the test's own can be made here; the reason when it cannot.
std::optional<std::string> private_network_unavailable() {
    ServerOptions probe;
    probe.binary = "/usr/bin/unshare";
    probe.arguments = {"-rn", "/bin/true"};
    ServerProcess process(probe);
    if (process.wait_for_exit(EXIT_TIMEOUT) == 0) return std::nullopt;
    const auto& said = process.lines(Stream::Err);
    return "no private network namespace: " +
           (said.empty() ? std::string("unshare did not run") : said.front());
}

// In a network namespace of its own, whose loopback device holds documentation addresses of
// both families: the panel on every address, the list naming a network of each, and a client
// from inside and from outside each network. The script echoes the server's lines up to its
// running line, then one "PEER STATUS" line per client.
TEST(Settings, APeerInAListedNetworkIsLetInAndOneOutsideIsNot) {
    if (const auto reason = private_network_unavailable()) GTEST_SKIP() << *reason;
    const std::uint16_t game_port = find_free_port();
    ServerOptions server = game_server_options(game_port);
    const std::string web_port = server.environment.at("DARTEM_MP_WEB_PORT");
    server.environment["DARTEM_MP_WEB_BIND"] = "[::]";
    server.environment["DARTEM_WEB_TOKEN"] = "sekret";
    server.environment["DARTEM_WEB_ALLOW_IP"] = "203.0.113.0/24, 2001:db8::/48";
    const std::vector<std::string> peers = {"203.0.113.7", "198.51.100.7", "2001:db8::7",
                                            "2001:db8:1::7"};
    std::string script =
        "ip link set lo up\n"
        "ip addr add 203.0.113.7/32 dev lo\n"
        "ip addr add 198.51.100.7/32 dev lo\n"
        "ip addr add 2001:db8::7/128 dev lo nodad\n"
        "ip addr add 2001:db8:1::7/128 dev lo nodad\n"
        "mkfifo \"$TMPDIR/out\"\n"
        "\"$0\" >\"$TMPDIR/out\" &\n"
        "exec 3<\"$TMPDIR/out\"\n"
        "while read -r line <&3; do echo \"$line\"; case \"$line\" in "
        "'[dartem-web] test panel running at'*) break;; esac; done\n";
    for (const std::string& peer : peers) {
        const std::string host = peer.find(':') == std::string::npos ? peer : "[" + peer + "]";
        script += "echo \"" + peer + " $(curl -s -o /dev/null -w '%{http_code}' --interface " +
                  peer + " http://" + host + ":" + web_port + "/)\"\n";
    }
    script += "kill $!\n";
    const DataFolder scratch;
    ServerOptions options;
    options.binary = "/usr/bin/unshare";
    options.arguments = {"-rn", "/bin/sh", "-ec", script, server.binary};
    options.environment = server.environment;
    options.environment["TMPDIR"] = scratch.path;
    ServerProcess process(options);
    EXPECT_EQ(process.wait_for_exit(EXIT_TIMEOUT), 0);
    std::vector<std::string> statuses;
    for (const std::string& line : process.lines(Stream::Out)) {
        if (!line.starts_with("[")) statuses.push_back(line);
    }
    EXPECT_EQ(statuses, (std::vector<std::string>{"203.0.113.7 200", "198.51.100.7 403",
                                                  "2001:db8::7 200", "2001:db8:1::7 403"}));
    EXPECT_NE(std::find(process.lines(Stream::Out).begin(), process.lines(Stream::Out).end(),
                        "[dartem-web] restricted to IPs: [203.0.113.0/24, 2001:db8::/48]"),
              process.lines(Stream::Out).end());
}

TEST(Settings, CheckConfigSaysWhereEachValueComesFromAndBindsNothing) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> environment;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> lines;  // by the setting's first variable
        int status;
    };
    const std::vector<Case> cases = {
        {"mixed",
         {{"DARTEM_MP_PORT", "seven"},
          {"DARTEM_WEB_PORT", "7101"},
          {"DARTEM_WEB_TOKEN", "hunter2-token"},
          {"DARTEM_MAX_AMPLIFICATION", "32x"},
          {"DARTEM_WEB_ALLOW_IP", "203.0.113.0/24"},
          {"DARTEM_DATABASE_URL", "postgresql://dartem:hunter2@db.example/records"},
          {"DARTEM_SERVER_NAME", "wyspa-1"},
          {"DARTEM_CHAT_KEEP_DAYS", "0"}},
         {"7100", "--check-config"},
         {{"DARTEM_MP_PORT",
           "DARTEM_MP_PORT, DARTEM_SERVER_PORT: 7100 (from the command line); ignored: "
           "DARTEM_MP_PORT \"seven\" is not a port, the command line used"},
          {"DARTEM_MP_BIND", "DARTEM_MP_BIND: 127.0.0.1:7100 (default)"},
          {"DARTEM_SERVER_MIRROR", "DARTEM_SERVER_MIRROR: off (default)"},
          {"DARTEM_MAX_AMPLIFICATION",
           "DARTEM_MAX_AMPLIFICATION: unlimited (default); refused: \"32x\" is not a factor; "
           "expected a whole number N from 1 to 1000"},
          {"DARTEM_RATE_LIMITS", "DARTEM_RATE_LIMITS: chat=10 (20 at once) (default)"},
          {"DARTEM_MP_WEB_PORT",
           "DARTEM_MP_WEB_PORT, DARTEM_WEB_PORT: 7101 (from DARTEM_WEB_PORT)"},
          {"DARTEM_WEB_TOKEN", "DARTEM_WEB_TOKEN: set (not shown) (from DARTEM_WEB_TOKEN)"},
          {"DARTEM_WEB_ALLOW_IP",
           "DARTEM_WEB_ALLOW_IP: [203.0.113.0/24] (from DARTEM_WEB_ALLOW_IP)"},
          {"DARTEM_SERVER_NAME", "DARTEM_SERVER_NAME: wyspa-1 (from DARTEM_SERVER_NAME)"},
          {"DARTEM_DATABASE_URL",
           "DARTEM_DATABASE_URL: postgresql://dartem@db.example/records (from "
           "DARTEM_DATABASE_URL)"},
          {"DARTEM_CHAT_KEEP_DAYS",
           "DARTEM_CHAT_KEEP_DAYS: 0 (kept for ever) (from "
           "DARTEM_CHAT_KEEP_DAYS)"},
          {"DARTEM_EVENTS_KEEP_DAYS", "DARTEM_EVENTS_KEEP_DAYS: 90 (default)"}},
         1},
        {"a first setting passed over",
         {{"DARTEM_SERVER_MIRROR", "yes"}, {"DARTEM_DATABASE_URL", "host=db password=hunter2"}},
         {"--check-config"},
         {{"DARTEM_SERVER_MIRROR",
           "DARTEM_SERVER_MIRROR: off (default); ignored: \"yes\" is not 1 or 0, default used"},
          {"DARTEM_DATABASE_URL",
           "DARTEM_DATABASE_URL: none (default); refused: cannot open the database "
           "DARTEM_DATABASE_URL: not a postgresql:// or postgres:// URL"},
          {"DARTEM_WEB_TOKEN", "DARTEM_WEB_TOKEN: none (a loopback bind) (default)"}},
         1},
        {"every value usable",
         {{"DARTEM_RECV_BUFFER_KIB", "8192"}, {"DARTEM_MP_BIND", "0.0.0.0"}},
         {"--check-config", "--mirror"},
         {{"DARTEM_RECV_BUFFER_KIB", "DARTEM_RECV_BUFFER_KIB: 8192 (from DARTEM_RECV_BUFFER_KIB)"},
          {"DARTEM_MP_BIND", "DARTEM_MP_BIND: 0.0.0.0:7777 (from DARTEM_MP_BIND)"},
          {"DARTEM_SERVER_MIRROR", "DARTEM_SERVER_MIRROR: on (from the command line)"}},
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ServerOptions options;
        options.environment = test.environment;
        options.arguments = test.arguments;
        ServerProcess process(options);
        EXPECT_EQ(process.wait_for_exit(EXIT_TIMEOUT), test.status);
        EXPECT_EQ(process.lines(Stream::Err), std::vector<std::string>{});
        std::map<std::string, std::string> shown;
        for (const std::string& line : process.lines(Stream::Out)) {
            EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
            shown[line.substr(0, line.find_first_of(",:"))] = line;
        }
        for (const auto& [variable, line] : test.lines) {
            SCOPED_TRACE(variable);
            EXPECT_EQ(shown[variable], line);
        }
    }
}

}  // namespace
}  // namespace dartem::e2e
