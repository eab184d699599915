// The panel's token from DARTEM_WEB_TOKEN_FILE in the real binary: the token the file holds is
// the one a loopback panel then asks for, it never appears on the console, and a file that
// cannot give one stops the start with its Error: line and status 1.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/data_folder.hpp"

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/http_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

// Bounds the wait in the refused cases, where the server has to end by itself.
constexpr std::chrono::milliseconds EXIT_TIMEOUT{10000};

// The two tokens differ and neither contains the other, so a reply or a console search can't
// mistake one for the other.
const std::string FILE_TOKEN = "file-token-5d1c0a7e93b4f2";
const std::string ENV_TOKEN = "env-token-8b2f64c19e0d3a";

using Folder = DataFolder;

// Builds the complete reply because callers compare it by equality: an extra header or another
// header order fails the test. The length is taken from the body, so the 24 characters of the
// unauthorized body give Content-Length: 24.
std::string json_reply(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

const std::string UNAUTHORIZED = json_reply("401 Unauthorized", "{\"error\":\"unauthorized\"}");

// The request any local process could send, with the token when one is given.
std::string ban_reply(std::uint16_t web_port, const std::string& token) {
    // With no token the header is left out altogether instead of being sent with nothing after
    // Bearer. The text carries its own line ending.
    const std::string header = token.empty() ? "" : "Authorization: Bearer " + token + "\r\n";
    return exchange("127.0.0.1", web_port,
                    http_request("POST", "/api/ban", web_port, "{\"ip\":\"203.0.113.7\"}", header));
}

// Returns the body alone, so callers don't depend on the status line or headers. Unlike ban_reply
// it sends the Authorization header whatever the token.
std::string me_reply(std::uint16_t web_port, const std::string& token) {
    return split_reply(exchange("127.0.0.1", web_port,
                                http_request("GET", "/api/me", web_port, {},
                                             "Authorization: Bearer " + token + "\r\n")))
        .body;
}

// Looks inside each line separately, so a text broken across two lines is not found.
bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

struct AcceptedCase {
    std::string name;
    std::string file_text;
    // Left unset, the test adds no DARTEM_WEB_TOKEN to the server's environment.
    std::optional<std::string> env_token;
    std::string accepted;  // the token the panel takes
    std::string refused;   // a token it refuses
};

// Each row gets its own folder, ports and server, so a ban or token from one row can't affect the
// next.
TEST(WebPanelTokenFile, ALoopbackPanelAsksForTheTokenTheFileHoldsAndNeverPrintsIt) {
    // The last row sets both sources and swaps the accepted and refused tokens: the variable wins,
    // and the file's token must then be turned away.
    const std::vector<AcceptedCase> cases = {
        {"the file alone", FILE_TOKEN, std::nullopt, FILE_TOKEN, ENV_TOKEN},
        {"a trailing newline", FILE_TOKEN + "\n", std::nullopt, FILE_TOKEN, ENV_TOKEN},
        {"DARTEM_WEB_TOKEN set too wins", FILE_TOKEN + "\n", ENV_TOKEN, ENV_TOKEN, FILE_TOKEN},
    };
    for (const AcceptedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const Folder folder;
        const std::string path = folder.path + "/panel.token";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the server starts. Binary mode keeps the bytes exactly as given.
        std::ofstream(path, std::ios::binary) << test.file_text;
        const std::uint16_t game_port = find_free_port(PortUse::Udp);
        ServerOptions options = game_server_options(game_port);
        const auto web_port =
            static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
        options.environment["DARTEM_WEB_TOKEN_FILE"] = path;
        if (test.env_token) options.environment["DARTEM_WEB_TOKEN"] = *test.env_token;
        auto server = start_game_server(options, "127.0.0.1:" + std::to_string(game_port));
        // An ASSERT, since the requests below need a listening panel; a failure here also leaves
        // the remaining rows unrun.
        ASSERT_EQ(
            server->wait_for_line_starting(Stream::Out, "[dartem-web] test panel", STARTUP_TIMEOUT),
            "[dartem-web] test panel running at http://127.0.0.1:" + std::to_string(web_port));

        // Both refusals come before the accepted request, so all three ask for the same ban and
        // only the token differs.
        EXPECT_EQ(ban_reply(web_port, ""), UNAUTHORIZED);
        EXPECT_EQ(ban_reply(web_port, test.refused), UNAUTHORIZED);
        EXPECT_EQ(ban_reply(web_port, test.accepted), OK_REPLY);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; fields after the role may vary.
        EXPECT_EQ(
            me_reply(web_port, test.accepted).rfind("{\"name\":\"panel\",\"role\":\"admin\"", 0),
            0u);
        // Waiting for this line also means the searches below cover the output up to the ban.
        EXPECT_TRUE(server->wait_for_line_starting(
            Stream::Out, "[dartem-server] banned 203.0.113.7", REPLY_TIMEOUT));
        EXPECT_FALSE(mentions(server->lines(Stream::Out), FILE_TOKEN));
        EXPECT_FALSE(mentions(server->lines(Stream::Err), FILE_TOKEN));
    }
}

struct RefusedCase {
    std::string name;
    std::optional<std::string> file_text;  // nothing: no file; with `folder`, a folder
    std::string reason;                    // after the quoted path
    bool folder = false;
};

TEST(WebPanelTokenFile, AFileThatGivesNoTokenStopsTheStartWithItsReason) {
    const std::vector<RefusedCase> cases = {
        {"empty", "", "is empty; expected the panel's token on its first line"},
        {"blank", "  \t\n", "holds only white space; expected the panel's token"},
        {"blanks around the token", " " + FILE_TOKEN + " \n",
         "has white space around the token; expected the token alone, with at most one newline"},
        {"missing", std::nullopt,
         "cannot be read: No such file or directory (os error 2); expected a file the server may "
         "read, holding the panel's token"},
        // Unreadable for root too, unlike a file of mode 000.
        {"a folder", std::nullopt,
         "cannot be read: Is a directory (os error 21); expected a file the server may read, "
         "holding the panel's token",
         true},
    };
    for (const RefusedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const Folder folder;
        const std::string path = folder.path + "/panel.token";
        // Tests whether a text is present, not its length, so a file is created for any given text
        // and nullopt leaves the path free.
        if (test.file_text) std::ofstream(path, std::ios::binary) << *test.file_text;
        if (test.folder) std::filesystem::create_directory(path);
        ServerOptions options = game_server_options(find_free_port(PortUse::Udp));
        options.environment["DARTEM_WEB_TOKEN_FILE"] = path;
        // Constructed directly, without waiting for a startup line, because these starts are
        // expected to end.
        ServerProcess server(options);
        // The exit is awaited first; reading the lines earlier could miss the error.
        EXPECT_EQ(server.wait_for_exit(EXIT_TIMEOUT), 1);
        // Comparing the whole list demands exactly one line, so any additional message fails too.
        EXPECT_EQ(server.lines(Stream::Err),
                  std::vector<std::string>{"Error: DARTEM_WEB_TOKEN_FILE: \"" + path + "\" " +
                                           test.reason});
        EXPECT_EQ(server.lines(Stream::Out), std::vector<std::string>{});
        // Matters for the row with blanks around the token, the one whose file contains
        // FILE_TOKEN: the error has to describe the problem without quoting the text.
        EXPECT_FALSE(mentions(server.lines(Stream::Err), FILE_TOKEN));
    }
}

}  // namespace
}  // namespace dartem::e2e
