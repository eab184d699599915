// The web panel of the real binary over real TCP: its console lines, the page, the report, the
// token on a non-loopback bind, the connection limit and timeouts, and a body in a later segment.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// Builds the exact bytes a JSON reply must have, header order included, since the tests compare
// whole replies. The length comes from body.size(), so it counts bytes and not characters: the
// body {"error":"bad_json"} gives "Content-Length: 20".
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The address must already carry its port, and its brackets if it is IPv6, because start_panel
// compares the result with the whole console line.
std::string running_line(const std::string& address) {
    return "[dartem-web] test panel running at http://" + address;
}

std::string admin_page_file() {
    const auto path = std::filesystem::path(__FILE__).parent_path() /
                      "../../apps/server/src/webpanel/page/index.html";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A running server with the ports a test needs to reach it: game_port over UDP, web_port over TCP.
// The unique_ptr makes it move-only and ties the ServerProcess to the scope of the test, so the
// Panel must outlive the exchanges made with it.
struct Panel {
    std::uint16_t game_port = 0;
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> server;
};

// Starts a server on free ports and returns once its panel has printed its running line, so a test
// can connect straight away. The environment entries are laid over the default options; web_host
// is the host as the panel is expected to print it, which may differ in form from the bind text
// given.
Panel start_panel(std::map<std::string, std::string> environment = {},
                  const std::string& web_host = "127.0.0.1") {
    Panel panel;
    panel.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(panel.game_port);
    // Taken before the overrides below, so a test that passed its own DARTEM_MP_WEB_PORT would
    // still get the default one in web_port. std::stoi throws if the options hold no number here.
    panel.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    for (auto& [name, value] : environment)
        options.environment[name] = value;
    panel.server = start_game_server(options, "127.0.0.1:" + std::to_string(panel.game_port));
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. On a
    // wrong or absent line the test is marked failed but still runs on with this Panel.
    EXPECT_EQ(panel.server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                   STARTUP_TIMEOUT),
              running_line(web_host + ":" + std::to_string(panel.web_port)));
    return panel;
}

TEST(WebPanel, ServesThePageAndTheReportOnItsDefaultBind) {
    const std::string page_headers =
        "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
        "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Referrer-Policy: no-referrer\r\n";
    Panel panel = start_panel();
    const std::string page = admin_page_file();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(exchange("127.0.0.1", panel.web_port, http_request("GET", "/", panel.web_port)),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\nConnection: close\r\n" + page_headers +
                  "\r\n" + page);

    EXPECT_EQ(
        exchange("127.0.0.1", panel.web_port, http_request("GET", "/api/state", panel.web_port)),
        json_reply("200 OK", "{\"bind_addr\":\"127.0.0.1:" + std::to_string(panel.game_port) +
                                 "\",\"protocol_version\":2,\"uptime_secs\":0,\"mirror\":false,"
                                 "\"world_hour\":12,\"world_minute\":0,\"world_weather\":\"0x0\","
                                 "\"ghost\":{\"offset_x\":4.00,\"offset_y\":4.00,\"offset_z\":0.00,"
                                 "\"anim_mode\":\"follow\"},\"players\":[],"
                                 "\"server_version\":\"" DARTEM_VERSION "\",\"ghost_pos\":null,"
                                 "\"ghost_settings\":{\"ped_hash\":\"0x0\",\"veh_hash\":null,"
                                 "\"weapon_hash\":null,\"hp\":null,\"veh_flags\":null,"
                                 "\"aim\":false,\"ragdoll\":false},"
                                 "\"player_slots\":16}"));

    // No token on a loopback bind, but a foreign Host header is refused under "/api/".
    const std::string rebound =
        "GET /api/state HTTP/1.1\r\nHost: attacker.example:" + std::to_string(panel.web_port) +
        "\r\n\r\n";
    EXPECT_EQ(exchange("127.0.0.1", panel.web_port, rebound),
              json_reply("403 Forbidden", "{\"error\":\"csrf_origin\"}"));
    EXPECT_EQ(exchange("127.0.0.1", panel.web_port, "HEAD / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
              "Connection: close\r\n\r\nnot found");
    // Nothing is written per request.
    EXPECT_EQ(panel.server->lines_during(Stream::Out, 300ms), std::vector<std::string>{});
}

// An IPv6 host alone, in brackets or bare, takes the panel's port like any other host. (The
// mapped loopback keeps the test on loopback while the bind text is IPv6.)
TEST(WebPanel, AnIPv6HostWithoutAPortTakesThePanelsPort) {
    // Both spellings have to work, and each round starts a server of its own on fresh ports.
    // SCOPED_TRACE names the spelling in a failure, as the assertions are the same for both.
    for (const std::string host : {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1"}) {
        SCOPED_TRACE(host);
        Panel panel = start_panel({{"DARTEM_WEB_BIND", host}}, "[::ffff:127.0.0.1]");
        EXPECT_EQ(split_reply(exchange("127.0.0.1", panel.web_port,
                                       http_request("GET", "/", panel.web_port)))
                      .status_line,
                  "HTTP/1.1 200 OK");
    }
}

// Takes the generated token from the console as an operator would, then tries the API without it,
// with a longer one and with the right one.
TEST(WebPanel, ANonLoopbackBindTextGetsAGeneratedToken) {
    // 127.0.0.2 fails the loopback text test but is still safe to listen on.
    Panel panel = start_panel({{"DARTEM_WEB_BIND", "127.0.0.2"}}, "127.0.0.2");
    // The token line is printed before the running line that start_panel waits for, so it is
    // already among these lines.
    const auto& out = panel.server->lines(Stream::Out);
    const std::string prefix = "[dartem-web] non-loopback bind requires Bearer token: ";
    std::string token;
    for (const std::string& line : out) {
        if (line.starts_with(prefix)) token = line.substr(prefix.size());
    }
    // Fatal, because an absent token line leaves the string empty and the requests below would
    // then prove nothing.
    ASSERT_GE(token.size(), 24u);
    EXPECT_LE(token.size(), 32u);
    // npos means that no character outside the set was found, so the token is lowercase hex
    // throughout.
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;

    const std::string unauthorized = json_reply("401 Unauthorized", "{\"error\":\"unauthorized\"}");
    EXPECT_EQ(
        exchange("127.0.0.2", panel.web_port, http_request("GET", "/api/state", panel.web_port)),
        unauthorized);
    // The right token with one character added must fail, so a comparison of the token's length
    // alone would not do.
    EXPECT_EQ(exchange("127.0.0.2", panel.web_port,
                       http_request("GET", "/api/state", panel.web_port, "",
                                    "Authorization: Bearer " + token + "x\r\n")),
              unauthorized);
    // Two spaces before the token and one after it: the blanks around it do not count, while the
    // added "x" above did.
    const std::string with_token =
        split_reply(exchange("127.0.0.2", panel.web_port,
                             http_request("GET", "/api/state", panel.web_port, "",
                                          "Authorization: Bearer  " + token + " \r\n")))
            .status_line;
    EXPECT_EQ(with_token, "HTTP/1.1 200 OK");
    // The page itself is served without the token, which the API asks for; otherwise a browser
    // could not load the page in which to enter it.
    EXPECT_EQ(
        split_reply(exchange("127.0.0.2", panel.web_port, http_request("GET", "/", panel.web_port)))
            .status_line,
        "HTTP/1.1 200 OK");
}

TEST(WebPanel, PrintsTokenAllowListAndRunningLinesInOrder) {
    Panel panel =
        start_panel({{"DARTEM_WEB_BIND", "127.0.0.2"},
                     {"DARTEM_WEB_ALLOW_IP", "10.0.0.5, ,::ffff:10.0.0.6, 203.0.113.0/24"}},
                    "127.0.0.2");
    std::vector<std::string> web_lines;
    for (const std::string& line : panel.server->lines(Stream::Out)) {
        if (line.starts_with("[dartem-web] ")) web_lines.push_back(line);
    }
    ASSERT_EQ(web_lines.size(), 3u);
    EXPECT_TRUE(web_lines[0].starts_with("[dartem-web] non-loopback bind requires Bearer token: "))
        << web_lines[0];
    EXPECT_EQ(web_lines[1], "[dartem-web] restricted to IPs: [10.0.0.5, 10.0.0.6, 203.0.113.0/24]");
    EXPECT_EQ(web_lines[2], running_line("127.0.0.2:" + std::to_string(panel.web_port)));
    // A loopback client is always let in, listed or not.
    EXPECT_EQ(
        split_reply(exchange("127.0.0.2", panel.web_port, http_request("GET", "/", panel.web_port)))
            .status_line,
        "HTTP/1.1 200 OK");
}

TEST(WebPanel, HoldsAtMost32ConnectionsAndDropsIdleOnesAfter1Second) {
    Panel panel = start_panel();
    const auto opened = std::chrono::steady_clock::now();
    std::vector<TcpClient> held;
    // From four addresses in four networks, eight each: one address alone may hold no more.
    for (int i = 0; i < 32; ++i) {
        held.emplace_back("127.0.0.1", panel.web_port, "127.0." + std::to_string(1 + i / 8) + ".1");
        ASSERT_TRUE(held.back().connected());
    }
    // The 33rd, from an address of its own, takes the place of the oldest, closed at once without
    // a byte since it had sent none; the others keep theirs.
    TcpClient extra("127.0.0.1", panel.web_port, "127.0.5.1");
    ASSERT_TRUE(extra.connected());
    EXPECT_EQ(held.front().read_until_close(2s), "");
    EXPECT_EQ(extra.read_until_close(200ms), std::nullopt) << "closed too early";
    EXPECT_EQ(held.back().read_until_close(10ms), std::nullopt) << "closed too early";
    held.front() = std::move(extra);

    // Not one byte within a second: each gives its slot back.
    for (TcpClient& client : held) {
        EXPECT_EQ(client.read_until_close(8s), "");
    }
    const auto closed_after = std::chrono::steady_clock::now() - opened;
    EXPECT_GE(closed_after, 800ms);
    EXPECT_LE(closed_after, 3000ms);

    // The slots are free again; a client that has begun its request has the whole 5 s.
    const std::string request = http_request("GET", "/api/state", panel.web_port);
    TcpClient slow("127.0.0.1", panel.web_port);
    ASSERT_TRUE(slow.send(request.substr(0, 5)));
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(slow.send(request.substr(5)));
    EXPECT_EQ(split_reply(slow.read_until_close(5s).value_or("")).status_line, "HTTP/1.1 200 OK");
}

// Addresses come cheap to whoever holds a network: a /24 (or an IPv6 /64) together may hold half
// the panel's connections, and idle ones only for a second, so others still get in.
TEST(WebPanel, IdleHoldersOfOneNetworkLeaveTheOthersRoom) {
    Panel panel = start_panel();
    std::vector<TcpClient> held;
    for (int i = 0; i < 32; ++i) {
        held.emplace_back("127.0.0.1", panel.web_port, "127.0.0." + std::to_string(70 + i / 8));
        ASSERT_TRUE(held.back().connected());
    }
    // An address that holds nothing yet, refused all the same because its network is full.
    TcpClient neighbour("127.0.0.1", panel.web_port, "127.0.0.74");
    EXPECT_EQ(neighbour.read_until_close(500ms), "");
    // Well within the second the held ones may stay silent.
    int closed = 0;
    for (TcpClient& client : held) {
        // A connection still open costs the full 10 ms, about 160 ms for sixteen, while a closed
        // one returns at once. A much longer wait would run into the one-second idle limit, and
        // those closings would be counted as refusals too.
        if (client.read_until_close(10ms) == "") ++closed;
    }
    EXPECT_EQ(closed, 16) << "one /24 keeps sixteen";
    for (int i = 0; i < 5; ++i) {
        // Third number 9 and not 0, so these clients belong to another /24 and the full one does
        // not count against them.
        TcpClient other("127.0.0.1", panel.web_port, "127.0.9." + std::to_string(1 + i));
        ASSERT_TRUE(other.send(http_request("GET", "/api/state", panel.web_port)));
        EXPECT_EQ(split_reply(other.read_until_close(5s).value_or("")).status_line,
                  "HTTP/1.1 200 OK");
    }
}

// Sends the same body late twice, with a Content-Length and without, to show that the header
// decides whether the panel waits for it.
TEST(WebPanel, ABodyInASecondSegmentCountsWithAContentLength) {
    Panel panel = start_panel();
    const std::string body = "{\"offset_x\":-2.5,\"anim_mode\":\"stand\"}";
    const std::string request = http_request("POST", "/api/ghost", panel.web_port, body);
    // The request ends with the body, so cutting off body.size() bytes leaves the head with its
    // blank line and its Content-Length.
    const std::string head = request.substr(0, request.size() - body.size());
    {
        TcpClient client("127.0.0.1", panel.web_port);
        ASSERT_TRUE(client.send(head));
        std::this_thread::sleep_for(300ms);  // so the body travels in a segment of its own
        ASSERT_TRUE(client.send(body));
        EXPECT_EQ(client.read_until_close(5s), OK_REPLY);
    }
    const std::string report =
        split_reply(exchange("127.0.0.1", panel.web_port,
                             http_request("GET", "/api/state", panel.web_port)))
            .body;
    // The reply alone would not prove that the late body was used. Here offset_x and anim_mode
    // have the sent values, -2.5 printed as -2.50, while the offsets the body did not name keep
    // their defaults of 4.00 and 0.00.
    EXPECT_NE(report.find("\"ghost\":{\"offset_x\":-2.50,\"offset_y\":4.00,\"offset_z\":0.00,"
                          "\"anim_mode\":\"stand\"}"),
              std::string::npos)
        << report;

    // Without a Content-Length the first receive is the whole request.
    const std::string bare_head =
        "POST /api/ghost HTTP/1.1\r\nContent-Type: application/json\r\n"
        "\r\n";
    TcpClient client("127.0.0.1", panel.web_port);
    ASSERT_TRUE(client.send(bare_head));
    std::this_thread::sleep_for(300ms);
    // The result is ignored on purpose: the panel may have answered and closed by now, in which
    // case the send may fail.
    client.send(body);
    // The body counts as empty, hence "bad_json"; a body shorter than its declared length gets
    // "bad_request" instead.
    EXPECT_EQ(client.read_until_close(5s),
              json_reply("400 Bad Request", "{\"error\":\"bad_json\"}"));
}

// The read for a Content-Length ends 5 seconds after the connection began, even while bytes
// keep trickling in; a body that has not come whole by then is never handled.
TEST(WebPanel, ATricklingBodyIsCutAfter5Seconds) {
    Panel panel = start_panel();
    TcpClient client("127.0.0.1", panel.web_port);
    const auto opened = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.send(
        "POST /api/chat HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 60\r\n"
        "\r\n{\"text\":"));
    // One byte a second; the cut falls near the end of one of these waits, so what was read
    // is kept from one wait to the next.
    std::string reply;
    bool closed = false;
    for (int i = 0; i < 12 && !closed; ++i) {
        client.send("x");
        closed = client.read_into_until_close(reply, 1s);
    }
    const auto replied_after = std::chrono::steady_clock::now() - opened;
    EXPECT_TRUE(closed);
    EXPECT_EQ(reply, json_reply("400 Bad Request", "{\"error\":\"bad_request\"}"));
    EXPECT_GE(replied_after, 4500ms);
    EXPECT_LE(replied_after, 7000ms);
}

// A head in several segments is read to its blank line, as a slow network delivers it; a length
// that cannot be one is refused at once, and a body cut short is never handled.
TEST(WebPanel, TheHeadIsReadWholeAndTheLengthMustBeOne) {
    Panel panel = start_panel();
    // A player who would hear any chat line the panel let through.
    UdpClient listener("127.0.0.2", panel.game_port);
    listener.send(net::Join{"ear"});
    // The Welcome has to arrive first: a listener who had not joined would hear no chat in any
    // case, and the silence checked at the end would mean nothing.
    ASSERT_TRUE(listener.receive_kind<net::Welcome>(REPLY_TIMEOUT));
    const std::string state = http_request("GET", "/api/state", panel.web_port);
    {
        TcpClient client("127.0.0.1", panel.web_port);
        ASSERT_TRUE(client.send(state.substr(0, 10)));  // "GET /api/s"
        std::this_thread::sleep_for(300ms);  // so the rest travels in a segment of its own
        ASSERT_TRUE(client.send(state.substr(10)));
        EXPECT_EQ(split_reply(client.read_until_close(5s).value_or("")).status_line,
                  "HTTP/1.1 200 OK");
    }
    const std::string chat = "{\"text\":\"never\"}";
    const std::string head =
        "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(panel.web_port) +
        "\r\nContent-Type: application/json\r\n";
    const std::string bad_request = json_reply("400 Bad Request", "{\"error\":\"bad_request\"}");
    // The first length is 2 to the power of 70, which a 64-bit parse that wraps round would read
    // as 0. The second is negative. The third pair disagrees, although 16 is the true size of the
    // chat body.
    for (const std::string lengths :
         {"Content-Length: 1180591620717411303424\r\n", "Content-Length: -1\r\n",
          "Content-Length: 17\r\nContent-Length: 16\r\n"}) {
        SCOPED_TRACE(lengths);
        TcpClient client("127.0.0.1", panel.web_port);
        const auto sent = std::chrono::steady_clock::now();
        // Eight of the body's sixteen bytes are sent, so a panel that accepted the length and
        // waited for the rest would go past the one-second bound below.
        ASSERT_TRUE(client.send(head + lengths + "\r\n" + chat.substr(0, 8)));
        EXPECT_EQ(client.read_until_close(5s), bad_request);
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    }
    {
        // The peer stops sending before the body is whole.
        TcpClient client("127.0.0.1", panel.web_port);
        ASSERT_TRUE(client.send(head + "Content-Length: 17\r\n\r\n" + chat.substr(0, 8)));
        // Closes the sending direction alone, so the panel sees the end of the input while the
        // client can still read the reply. Eight bytes have come of the 17 declared.
        client.shut_down_sending();
        EXPECT_EQ(client.read_until_close(5s), bad_request);
    }
    // None of them reached the game.
    EXPECT_EQ(listener.receive_kind<net::Chat>(500ms), std::nullopt);
}

// A head longer than the reader's buffer is refused whole; what the buffer held of it is never
// handled as a request of its own.
TEST(WebPanel, AHeadLongerThanTheBufferIsABadRequest) {
    Panel panel = start_panel();
    const std::string bad_request = json_reply("400 Bad Request", "{\"error\":\"bad_request\"}");
    for (const std::size_t padding : {9'000, 100'000}) {
        SCOPED_TRACE(padding);
        EXPECT_EQ(exchange("127.0.0.1", panel.web_port,
                           http_request("GET", "/api/state", panel.web_port, "",
                                        "X-Padding: " + std::string(padding, 'p') + "\r\n")),
                  bad_request);
    }
    EXPECT_EQ(split_reply(exchange("127.0.0.1", panel.web_port,
                                   http_request("GET", "/api/state", panel.web_port)))
                  .status_line,
              "HTTP/1.1 200 OK");
}

// Occupies the panel's port before the server starts, then checks that the panel reports it and
// the game still answers.
TEST(WebPanel, ATakenPortLeavesTheGameRunning) {
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    const auto web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    // Held until the end of the test, so the port stays taken throughout. SOCK_CLOEXEC keeps the
    // server, started as a child process, from inheriting this socket.
    OwnedFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(web_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A bound socket is not enough: on Linux a second bind can succeed if both sockets set
    // SO_REUSEADDR and neither listens. With a listener the server's bind fails either way.
    ASSERT_EQ(::listen(holder.get(), 1), 0);

    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    EXPECT_EQ(server->wait_for_line_starting(Stream::Err, "[dartem-web]", STARTUP_TIMEOUT),
              "[dartem-web] failed to bind 127.0.0.1:" + std::to_string(web_port) +
                  ": Address already in use (os error 98)");
    // A Ping is answered without a Join, and the Pong brings back the number sent, so the 7 shows
    // that this reply belongs to this Ping.
    UdpClient client("127.0.0.1", game_port);
    client.send(net::Ping{7});
    EXPECT_EQ(client.receive_kind<net::Pong>(REPLY_TIMEOUT), (net::Pong{7}));
}

// Returns the whole reply, status line and headers included, so it can be compared with OK_REPLY
// or json_reply.
std::string post(const Panel& panel, std::string_view path, std::string_view body) {
    return exchange("127.0.0.1", panel.web_port, http_request("POST", path, panel.web_port, body));
}

// Returns the body alone and does not look at the status; the body of a refusal would come back as
// if it were a report.
std::string state_report(const Panel& panel) {
    return split_reply(exchange("127.0.0.1", panel.web_port,
                                http_request("GET", "/api/state", panel.web_port)))
        .body;
}

// The game loop copies its players into the report at most every 200 ms.
std::string report_when(const Panel& panel, const std::function<bool(const std::string&)>& ready) {
    // Fetches at least one report, then asks again every 50 ms until ready accepts one or 3 s have
    // passed. The last report is returned in both cases, so a caller that depends on the condition
    // must check it again.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    std::string report = state_report(panel);
    while (!ready(report) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        report = state_report(panel);
    }
    return report;
}

// Joins and returns the player's id, or 0 if no Welcome came. The tests treat 0 as no id and stop
// on it where they cannot go on.
std::uint16_t join(UdpClient& client, const std::string& name) {
    client.send(net::Join{name});
    const auto welcome = client.receive_kind<net::Welcome>(REPLY_TIMEOUT);
    EXPECT_TRUE(welcome) << name << " got no Welcome";
    return welcome ? welcome->player_id : 0;
}

TEST(WebPanelCommands, ReachTheJoinedPlayers) {
    Panel panel = start_panel();
    UdpClient ana("127.0.0.2", panel.game_port);
    UdpClient bo("127.0.0.3", panel.game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    const std::uint16_t bo_id = join(bo, "bo");
    ASSERT_NE(ana_id, 0);
    ASSERT_NE(bo_id, 0);

    // Ana's entry up to the one value that changes with time, connected_secs, so the same text can
    // be looked for again at the end. These are the values of a player who has sent nothing but
    // the Join, which rx_packets does not count.
    const std::string ana_entry =
        "{\"id\":" + std::to_string(ana_id) + ",\"name\":\"ana\",\"addr\":\"" +
        ana.local_address_text() +
        "\",\"rx_packets\":0,\"pos\":[0.00,0.00,0.00],\"vel\":[0.00,0.00,0.00],"
        "\"heading\":0.0,\"ped_hash\":\"0x0\",\"veh_hash\":\"0x0\",\"weapon_hash\":\"0x0\","
        "\"seat\":-128,\"move_state\":0,\"hp\":200,\"veh_flags\":0,\"connected_secs\":";
    // Bo joined last, so a report that names bo is late enough to list ana as well.
    const std::string listed = report_when(panel, [&](const std::string& report) {
        return report.find("\"name\":\"bo\"") != std::string::npos;
    });
    EXPECT_NE(listed.find(ana_entry), std::string::npos) << listed;

    const std::string id = std::to_string(ana_id);
    EXPECT_EQ(post(panel, "/api/action", "{\"target_id\":" + id + ",\"action\":\"heal\"}"),
              OK_REPLY);
    EXPECT_EQ(ana.receive_kind<net::Action>(REPLY_TIMEOUT), (net::Action{ana_id, "heal"}));

    EXPECT_EQ(post(panel, "/api/impact", "{\"target_id\":" + id + ",\"damage\":25,\"bone\":-1}"),
              OK_REPLY);
    // The request gave a target, a damage and a bone; the third value of the packet is filled in
    // on the server's side.
    EXPECT_EQ(ana.receive_kind<net::Impact>(REPLY_TIMEOUT),
              (net::Impact{ana_id, 25, 0x362c337e, -1}));

    // The escapes are two UTF-8 letters of two bytes each and must arrive unchanged. Without a
    // target_id the line goes to both players, from id 0 under the name "SERVER".
    EXPECT_EQ(post(panel, "/api/chat", "{\"text\":\"cze\xc5\x9b\xc4\x87\"}"), OK_REPLY);
    const net::Chat chat{0, "SERVER", "cze\xc5\x9b\xc4\x87"};
    EXPECT_EQ(ana.receive_kind<net::Chat>(REPLY_TIMEOUT), chat);
    EXPECT_EQ(bo.receive_kind<net::Chat>(REPLY_TIMEOUT), chat);

    // The periodic broadcast may come first, with the old clock.
    EXPECT_EQ(post(panel, "/api/world", "{\"hour\":6,\"minute\":30,\"weather_hash\":\"0xabc\"}"),
              OK_REPLY);
    const net::WorldState world{6, 30, 0xabc, 0};
    std::optional<net::WorldState> seen;
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    // Reads on past broadcasts that still have the old clock. A receive that times out leaves seen
    // empty and the loop goes round again, until the 3 s are over.
    while ((!seen || *seen != world) && std::chrono::steady_clock::now() < deadline) {
        seen = ana.receive_kind<net::WorldState>(REPLY_TIMEOUT);
    }
    EXPECT_EQ(seen, world);

    EXPECT_EQ(post(panel, "/api/kick", "{\"target_id\":" + std::to_string(bo_id) + "}"), OK_REPLY);
    // Bo's removal is checked through ana, whom the server tells that the player has left.
    EXPECT_EQ(ana.receive_kind<net::PlayerLeft>(REPLY_TIMEOUT), (net::PlayerLeft{bo_id}));
    const std::string after = report_when(panel, [](const std::string& report) {
        return report.find("\"name\":\"bo\"") == std::string::npos;
    });
    EXPECT_NE(after.find("\"world_hour\":6,\"world_minute\":30,\"world_weather\":\"0xabc\""),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("\"name\":\"bo\""), std::string::npos) << after;
    // Ana's entry is unchanged, with hp still 200 after a heal and an impact of 25: both were
    // passed on to her client, and the report does not apply them itself.
    EXPECT_NE(after.find(ana_entry), std::string::npos) << after;
}

// The JSON reader stops at a NUL byte as at the end of its input; what came before must not pass
// for the whole body.
TEST(WebPanelCommands, ABodyWithANulByteIsBadJson) {
    Panel panel = start_panel();
    UdpClient ana("127.0.0.2", panel.game_port);
    ASSERT_NE(join(ana, "ana"), 0);
    const std::string bad_json = json_reply("400 Bad Request", "{\"error\":\"bad_json\"}");
    using namespace std::string_literals;
    // The s suffix keeps the bytes after a NUL, where a plain literal would end at the first one.
    // The four bodies have a NUL before garbage, garbage alone, a NUL as the last byte, and a NUL
    // inside the text.
    for (const std::string& body :
         {"{\"text\":\"ab\"}\0 garbage ]]]"s, "{\"text\":\"ab\"} garbage ]]]"s,
          "{\"text\":\"ab\"}\0"s, "{\"text\":\"a\0b\"}"s}) {
        // PrintToString writes the NUL as an escape, so the failing body can be told apart in the
        // output.
        SCOPED_TRACE(::testing::PrintToString(body));
        EXPECT_EQ(exchange("127.0.0.1", panel.web_port,
                           http_request("POST", "/api/chat", panel.web_port, body)),
                  bad_json);
    }
    EXPECT_EQ(ana.receive_kind<net::Chat>(500ms), std::nullopt) << "a chat was sent";
}

// A body nested thousands deep is refused before anything walks it, and the server goes on:
// walking it on a connection thread's small stack would end the process.
TEST(WebPanelCommands, ADeeplyNestedBodyIsBadJsonAndTheServerGoesOn) {
    Panel panel = start_panel();
    const std::string bad_json = json_reply("400 Bad Request", "{\"error\":\"bad_json\"}");
    for (const std::size_t depth : {2000, 4000}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(post_reply(panel.web_port, "/api/chat",
                             std::string(depth, '[') + std::string(depth, ']')),
                  bad_json);
    }
    EXPECT_EQ(post_reply(panel.web_port, "/api/chat", "{\"text\":\"still here\"}"), OK_REPLY);
    // Both refusals keep no body, so the second is a repeat of the first, counted into it.
    const std::string audit = get_body(panel.web_port, "/api/audit");
    EXPECT_NE(audit.find("\"route\":\"POST \\/api\\/chat\",\"params\":\"\",\"outcome\":"
                         "\"bad_json\",\"count\":2},"),
              std::string::npos)
        << audit;
}

TEST(WebPanelCommands, RefusalsBansAndAKickReasonThroughTheRealServer) {
    Panel panel = start_panel();
    // The uptime counts from the process start, not from the first report.
    std::this_thread::sleep_for(1200ms);
    // Matches exactly 1, so start-up and this request together have about 800 ms on top of the
    // sleep before the uptime turns to 2.
    EXPECT_NE(state_report(panel).find("\"uptime_secs\":1,"), std::string::npos);

    UdpClient ana("127.0.0.2", panel.game_port);
    UdpClient cy("127.0.0.4", panel.game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    const std::uint16_t cy_id = join(cy, "cy");
    // Called for the wait alone: the commands below start once the report has caught up with both
    // joins.
    report_when(panel, [](const std::string& report) {
        return report.find("\"name\":\"cy\"") != std::string::npos;
    });
    const std::string id = std::to_string(ana_id);

    // Commands the panel drops by its own checks are refused, with fixed bytes.
    EXPECT_EQ(post(panel, "/api/chat", "{\"text\":\"" + std::string(201, 'x') + "\"}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_chat\"}"));
    EXPECT_EQ(post(panel, "/api/world", "{\"hour\":25}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_world\"}"));
    // The hour is valid but the weather hash is not a number, and the command is refused as a
    // whole; the 12:00 checked below shows that the hour 7 was not applied either.
    EXPECT_EQ(post(panel, "/api/world", "{\"hour\":7,\"weather_hash\":\"deszcz\"}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_world\"}"));
    // The answer names the action and not the target, so an unknown action is reported as such
    // whatever the id.
    EXPECT_EQ(post(panel, "/api/action", "{\"target_id\":55,\"action\":\"respawn\"}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_action\"}"));
    EXPECT_EQ(post(panel, "/api/kick", "{\"target_id\":999}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_target\"}"));
    // None of them reached anybody, and the clock stayed.
    EXPECT_EQ(ana.receive_kind<net::Chat>(300ms), std::nullopt);
    EXPECT_EQ(ana.receive_kind<net::Action>(100ms), std::nullopt);
    EXPECT_NE(state_report(panel).find("\"world_hour\":12,\"world_minute\":0,"), std::string::npos);

    // A ban tells the player why, removes it, and refuses its address silently.
    EXPECT_EQ(
        post(panel, "/api/ban", "{\"target_id\":" + id + ",\"minutes\":5,\"reason\":\"oszust\"}"),
        OK_REPLY);
    // The reason has to come before the removal, as a removed player would get no more lines. With
    // "minutes":5 the text gives the term; the ban further down without it is permanent.
    EXPECT_EQ(ana.receive_kind<net::Chat>(REPLY_TIMEOUT),
              (net::Chat{0, "SERVER", "Zbanowano na 5 min: oszust"}));
    EXPECT_EQ(cy.receive_kind<net::PlayerLeft>(REPLY_TIMEOUT), (net::PlayerLeft{ana_id}));
    EXPECT_EQ(
        panel.server->wait_for_line_starting(Stream::Out, "[dartem-server] banned", REPLY_TIMEOUT),
        "[dartem-server] banned 127.0.0.2 (player #" + id + " 'ana') for 5 min: oszust");
    std::this_thread::sleep_for(1100ms);  // past the join cool-down
    // A new socket and so a new port, but the same address: the ban goes by the address alone.
    UdpClient ana_again("127.0.0.2", panel.game_port);
    ana_again.send(net::Join{"ana"});
    EXPECT_EQ(ana_again.expect_nothing(800ms).has_value(), false);

    const auto bans = split_reply(
        exchange("127.0.0.1", panel.web_port, http_request("GET", "/api/bans", panel.web_port)));
    // rfind with position 0 tests for a prefix. The prefix ends before the value of
    // expires_in_secs, which falls as time passes.
    EXPECT_EQ(bans.body.rfind("{\"bans\":[{\"ip\":\"127.0.0.2\",\"name\":\"ana\",\"reason\":"
                              "\"oszust\",\"expires_in_secs\":",
                              0),
              0u)
        << bans.body;

    // Lifting a ban that does not exist is an error and not a silent success.
    EXPECT_EQ(post(panel, "/api/unban", "{\"ip\":\"127.0.0.9\"}"),
              json_reply("400 Bad Request", "{\"error\":\"not_banned\"}"));
    EXPECT_EQ(post(panel, "/api/unban", "{\"ip\":\"127.0.0.2\"}"), OK_REPLY);
    EXPECT_EQ(panel.server->wait_for_line_starting(Stream::Out, "[dartem-server] unbanned",
                                                   REPLY_TIMEOUT),
              "[dartem-server] unbanned 127.0.0.2");
    // The same socket that was met with silence above now gets its Welcome, so the unban takes
    // effect without a restart.
    EXPECT_NE(join(ana_again, "ana"), 0);

    // A kick with a reason: the line first, then the removal.
    EXPECT_EQ(post(panel, "/api/kick",
                   "{\"target_id\":" + std::to_string(cy_id) + ",\"reason\":\"AFK\"}"),
              OK_REPLY);
    EXPECT_EQ(cy.receive_kind<net::Chat>(REPLY_TIMEOUT),
              (net::Chat{0, "SERVER", "Wyrzucono z serwera: AFK"}));
    // The kick line gives the address with its port, while the ban line above gave the bare
    // address the ban applies to.
    EXPECT_EQ(
        panel.server->wait_for_line_starting(Stream::Out, "[dartem-server] kicked", REPLY_TIMEOUT),
        "[dartem-server] kicked player #" + std::to_string(cy_id) + " 'cy' (" +
            cy.local_address_text() + "): AFK");
}

// Sends two lines to ana and none to bo, then checks that a wrong target is refused.
TEST(WebPanelCommands, APrivateChatAndAWarningReachOnlyTheirTarget) {
    Panel panel = start_panel();
    UdpClient ana("127.0.0.2", panel.game_port);
    UdpClient bo("127.0.0.3", panel.game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    ASSERT_NE(join(bo, "bo"), 0);
    report_when(panel, [](const std::string& report) {
        return report.find("\"name\":\"bo\"") != std::string::npos;
    });
    const std::string id = std::to_string(ana_id);
    EXPECT_EQ(post(panel, "/api/chat", "{\"text\":\"tylko dla ciebie\",\"target_id\":" + id + "}"),
              OK_REPLY);
    EXPECT_EQ(post(panel, "/api/warn", "{\"target_id\":" + id + ",\"reason\":\"spam\"}"), OK_REPLY);
    // The chat and the warning are expected in the order they were posted; the warning has its
    // prefix added by the server.
    EXPECT_EQ(ana.receive_kind<net::Chat>(REPLY_TIMEOUT),
              (net::Chat{0, "SERVER", "tylko dla ciebie"}));
    EXPECT_EQ(ana.receive_kind<net::Chat>(REPLY_TIMEOUT),
              (net::Chat{0, "SERVER", "Ostrzeżenie: spam"}));
    EXPECT_EQ(bo.receive_kind<net::Chat>(800ms), std::nullopt) << "bo got a line meant for ana";
    const std::string invalid_target =
        json_reply("400 Bad Request", "{\"error\":\"invalid_target\"}");
    // A target that does not exist must be refused; falling back to a chat for everybody would
    // make a private line public.
    EXPECT_EQ(post(panel, "/api/chat", "{\"text\":\"x\",\"target_id\":999}"), invalid_target);
    EXPECT_EQ(post(panel, "/api/warn", "{\"target_id\":999,\"reason\":\"x\"}"), invalid_target);
    // A warning needs a reason, unlike a kick, which was accepted above without one.
    EXPECT_EQ(post(panel, "/api/warn", "{\"target_id\":" + id + "}"),
              json_reply("400 Bad Request", "{\"error\":\"invalid_reason\"}"));
}

// Both sockets on the IPv4-mapped loopback address, as on a dual-stack host listening on [::]:
// IPv4 peers arrive as ::ffff:a.b.c.d and are still IPv4 to the game and the panel.
TEST(WebPanelCommands, IPv4PeersOfADualStackServerAreIPv4) {
    // Does not use start_panel, because both bind texts contain the ports and have to be ready
    // before the server starts.
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    const auto web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    const std::string game_bind = "[::ffff:127.0.0.1]:" + std::to_string(game_port);
    const std::string web_bind = "[::ffff:127.0.0.1]:" + std::to_string(web_port);
    options.environment["DARTEM_MP_BIND"] = game_bind;
    options.environment["DARTEM_WEB_BIND"] = web_bind;
    options.environment["DARTEM_WEB_TOKEN"] = "sekret";
    // The list names an address none of the clients here has, so they get in through the rule for
    // loopback, which must also recognise a mapped IPv4 address.
    options.environment["DARTEM_WEB_ALLOW_IP"] = "10.0.0.5";
    auto server = start_game_server(options, game_bind);
    ASSERT_EQ(
        server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel", STARTUP_TIMEOUT),
        running_line(web_bind));
    // Adds to each request the token set above and an Origin that names the panel's own address
    // and port.
    const auto api = [&](std::string_view method, std::string_view path, std::string_view body) {
        return exchange("127.0.0.1", web_port,
                        http_request(method, path, web_port, body,
                                     "Authorization: Bearer sekret\r\nOrigin: "
                                     "http://127.0.0.1:" +
                                         std::to_string(web_port) + "\r\n"));
    };

    UdpClient ana("127.0.95.1", game_port);
    const std::uint16_t ana_id = join(ana, "ana");
    const std::string ana_port = std::to_string(ana.local_port());
    EXPECT_EQ(
        server->wait_for_line_starting(Stream::Out, "[dartem-server] + player", REPLY_TIMEOUT),
        "[dartem-server] + player #" + std::to_string(ana_id) +
            " 'ana' from 127.0.95.1:" + ana_port);

    // Loopback is always allowed, whatever the list says.
    const std::string listed = [&] {
        // Asks until ana is listed or 3 s are over and returns the last report either way; the
        // check after it decides. The lambda is called on the spot, which lets the result be
        // const.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        std::string report;
        do {
            report = split_reply(api("GET", "/api/state", "")).body;
        } while (report.find("\"name\":\"ana\"") == std::string::npos &&
                 std::chrono::steady_clock::now() < deadline);
        return report;
    }();
    EXPECT_NE(listed.find("\"addr\":\"127.0.95.1:" + ana_port + "\""), std::string::npos) << listed;

    EXPECT_EQ(api("POST", "/api/ban", "{\"target_id\":" + std::to_string(ana_id) + "}"), OK_REPLY);
    // No minutes and no reason were sent, so the line ends in "permanently" with no text after it.
    // The address is plain IPv4, without the ::ffff: prefix.
    EXPECT_EQ(server->wait_for_line_starting(Stream::Out, "[dartem-server] banned", REPLY_TIMEOUT),
              "[dartem-server] banned 127.0.95.1 (player #" + std::to_string(ana_id) +
                  " 'ana') permanently");
    // Polled like the report above, so a list that lags behind the ban does not fail the test.
    const auto bans_listed = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        std::string bans;
        do {
            bans = split_reply(api("GET", "/api/bans", "")).body;
        } while (bans.find("127.0.95.1") == std::string::npos &&
                 std::chrono::steady_clock::now() < deadline);
        return bans;
    }();
    EXPECT_EQ(bans_listed.rfind("{\"bans\":[{\"ip\":\"127.0.95.1\",\"name\":\"ana\"", 0), 0u)
        << bans_listed;
    // The unban takes the address in the plain form the list shows, so an entry can be copied from
    // one to the other.
    EXPECT_EQ(api("POST", "/api/unban", "{\"ip\":\"127.0.95.1\"}"), OK_REPLY);
    EXPECT_EQ(
        server->wait_for_line_starting(Stream::Out, "[dartem-server] unbanned", REPLY_TIMEOUT),
        "[dartem-server] unbanned 127.0.95.1");
}

}  // namespace
}  // namespace dartem::e2e
