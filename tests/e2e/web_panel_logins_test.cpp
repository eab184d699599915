// Guessing the panel's token through the real binary: wrong tokens from one address lock it out
// with a Retry-After, the console and the audit say so once, and every other address, and the
// locked one once its time is up, go on as before.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view PANEL_TOKEN = "s3cret-panel-token";

struct Panel {
    std::uint16_t web_port = 0;
    std::unique_ptr<ServerProcess> server;
};

Panel start_panel() {
    Panel panel;
    const std::uint16_t game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(game_port);
    options.environment["DARTEM_WEB_TOKEN"] = PANEL_TOKEN;
    panel.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    panel.server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
    EXPECT_TRUE(panel.server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                     STARTUP_TIMEOUT));
    return panel;
}

// The whole reply to a GET of `path` from `source` with `token`.
HttpReply get_from(const Panel& panel, const std::string& source, std::string_view path,
                   std::string_view token) {
    TcpClient client("127.0.0.1", panel.web_port, source);
    const std::string authorization = "Authorization: Bearer " + std::string(token) + "\r\n";
    if (!client.connected() ||
        !client.send(http_request("GET", path, panel.web_port, {}, authorization))) {
        return {};
    }
    return split_reply(client.read_until_close(5s).value_or(""));
}

std::size_t occurrences(const std::string& text, std::string_view piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

bool is_failed_logins_line(std::string_view line) {
    return line.find("failed logins from") != std::string_view::npos;
}

TEST(WebPanelLogins, WrongTokensLockTheirAddressOutAndAreReportedOnce) {
    Panel panel = start_panel();
    const std::string guesser = "127.0.0.21";
    const std::string operator_address = "127.0.0.22";

    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(get_from(panel, guesser, "/api/state", "guess-" + std::to_string(i)).status_line,
                  "HTTP/1.1 401 Unauthorized");
    }
    // The right token now changes nothing: it is not looked at.
    const HttpReply refused = get_from(panel, guesser, "/api/state", PANEL_TOKEN);
    const auto refused_at = std::chrono::steady_clock::now();
    EXPECT_EQ(refused.status_line, "HTTP/1.1 429 Too Many Requests");
    EXPECT_EQ(refused.body, "{\"error\":\"rate_limited\"}");
    const std::string retry_header = "\r\nRetry-After: ";
    const auto retry_at = refused.head.find(retry_header);
    ASSERT_NE(retry_at, std::string::npos) << refused.head;
    const int retry_after = std::stoi(refused.head.substr(retry_at + retry_header.size()));
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 60);
    EXPECT_EQ(refused.head,
              "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
              "Content-Length: 24\r\nConnection: close\r\nRetry-After: " +
                  std::to_string(retry_after) + "\r\n\r\n");

    EXPECT_TRUE(panel.server->wait_for_line(
        Stream::Out,
        [&](std::string_view line) {
            return line == "[dartem-web] 10 failed logins from " + guesser;
        },
        REPLY_TIMEOUT));

    // Another address of the same /24 with the right token is let in, and reads one audit entry.
    EXPECT_EQ(get_from(panel, operator_address, "/api/state", PANEL_TOKEN).status_line,
              "HTTP/1.1 200 OK");
    const HttpReply audit = get_from(panel, operator_address, "/api/audit", PANEL_TOKEN);
    EXPECT_EQ(audit.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(occurrences(audit.body, "\"outcome\":\"failed_logins\""), 1u) << audit.body;
    EXPECT_NE(audit.body.find("\"by\":\"\",\"from\":\"" + guesser +
                              "\",\"route\":\"\",\"params\":\"\",\"outcome\":\"failed_logins\","
                              "\"count\":10}"),
              std::string::npos)
        << audit.body;

    // Once the time it was told is up, the locked address is let in again, and not before.
    std::string status;
    const auto deadline = refused_at + std::chrono::seconds(retry_after) + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        status = get_from(panel, guesser, "/api/state", PANEL_TOKEN).status_line;
        if (status != "HTTP/1.1 429 Too Many Requests") break;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
    EXPECT_GE(std::chrono::steady_clock::now() - refused_at, std::chrono::seconds(retry_after - 1));

    const auto& lines = panel.server->lines(Stream::Out);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), is_failed_logins_line), 1);
}

}  // namespace
}  // namespace dartem::e2e
