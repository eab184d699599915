/*
 * Recognises the command-line words that ask for information and builds the answers as strings;
 * nothing here prints. The help text joins fixed lines, the admin command lines, one wrapped block
 * per setting row, and a closing summary computed from the caller's own arguments and environment.
 * Setting descriptions come from the rows of the settings table, so they are not repeated in this
 * code. The functions keep no state between calls and can be called in any order.
 */
#include "app/usage.hpp"

#include <fmt/format.h>

#include "app/admin_command.hpp"
#include "app/settings.hpp"
#include "dartem/net/message.hpp"
#include "game/game_settings.hpp"
#include "game/players.hpp"

namespace dartem::app {

// The position of the words decides, not the order of the tests: "--version --help" gives Version.
// Words it does not know are skipped, so a port or "--mirror" may come first.
InfoRequest requested_info(std::span<const std::string_view> arguments) {
    for (std::string_view word : arguments) {
        if (word == "--help" || word == "-h") return InfoRequest::Usage;
        if (word == "--version") return InfoRequest::Version;
        if (word == "--check-config") return InfoRequest::CheckConfig;
    }
    return InfoRequest::None;
}

std::vector<std::string> usage_lines(std::span<const std::string_view> arguments,
                                     const sys::EnvReader& env) {
    // Must stay alive to the end of the function: the two references below point into it.
    const Settings settings = read_settings(arguments, env);
    const game::GameSettings& game_settings = settings.game;
    const std::string& panel_address = settings.panel.bind_address;
    std::vector<std::string> lines = {
        "Usage: dartem-server [--mirror] [PORT]",
        "       dartem-server admin add NAME --role viewer|moderator|admin",
        "       dartem-server admin list | admin remove NAME",
        "       dartem-server --check-config",
        "       dartem-server --help | -h | --version",
        fmt::format("The Dartem dedicated server: a UDP game relay for up to {} players, with a "
                    "web panel for its administrator.",
                    game::MAX_PLAYERS),
        "",
        "Arguments:",
        fmt::format(
            "  PORT            the game's UDP port when no port variable gives one (default {});",
            game::DEFAULT_GAME_PORT),
        "                  words beginning with \"-\" are not ports",
        "  --mirror        mirror solo-test mode: the server plays a ghost, player 99",
        "  --check-config  print each setting's value in force and where it comes from, then",
        "                  exit: 1 when a value is refused or ignored, else 0; binds nothing",
        "  -h, --help      print this text and exit",
        "  --version       print the server's and the protocol's versions and exit",
        "",
        "Admin commands on the web panel's named accounts, kept in DARTEM_DATA_DIR's records:",
    };
    // Held in a variable because begin() and end() have to come from the same vector.
    const auto admin = admin_usage_lines();
    lines.insert(lines.end(), admin.begin(), admin.end());
    lines.insert(lines.end(), {"", "Environment (blank values count as unset):"});
    for (const SettingRow& row : setting_rows()) {
        const auto help = help_lines(row);
        lines.insert(lines.end(), help.begin(), help.end());
    }
    lines.insert(lines.end(),
                 {
                     "",
                     "With these arguments and this environment:",
                     fmt::format("  game address       {}{}", game_settings.bind_address,
                                 game_settings.mirror_mode ? " (mirror mode)" : ""),
                     fmt::format("  web panel address  {}", panel_address),
                 });
    // Before the game and panel addresses, which stay the last two lines.
    if (settings.query) {
        // Each optional line goes in just above the game address, so below those inserted earlier:
        // query, Agones, metrics, game, panel. The position is taken from end() anew each time,
        // since an insertion can invalidate older iterators.
        lines.insert(lines.end() - 2,
                     fmt::format("  query address      {}", settings.query->bind_address));
    }
    if (settings.agones) {
        lines.insert(lines.end() - 2, fmt::format("  Agones SDK         http://localhost:{}",
                                                  settings.agones->sdk_http_port));
    }
    if (settings.metrics_bind) {
        lines.insert(lines.end() - 2,
                     fmt::format("  metrics address    {}", *settings.metrics_bind));
    }
    return lines;
}

namespace {

constexpr std::size_t HELP_WIDTH = 100;
// The column where descriptions start: two blanks plus a name field of 37.
constexpr std::size_t HELP_INDENT = 39;

}  // namespace

std::vector<std::string> help_lines(const SettingRow& row) {
    std::string names;
    for (const std::string_view name : row.variables)
        names += (names.empty() ? "" : ", ") + std::string(name);
    const std::string text =
        fmt::format("{} (default {}); takes {}", row.about, row.default_value, row.expected);
    std::vector<std::string> lines;
    // Short names are padded to exactly 39 characters; longer ones are not cut, so they keep a
    // line to themselves and the description starts on the next.
    std::string line = fmt::format("  {:<{}}", names, HELP_INDENT - 2);
    if (line.size() > HELP_INDENT) {
        lines.push_back(line);
        line.assign(HELP_INDENT, ' ');
    }
    // True while the line holds no description word yet: no space is added, and a word too long
    // for any line is placed without wrapping again.
    bool first_word = true;
    for (std::string_view rest = text; !rest.empty();) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        // The 1 is the joining space: at 90 characters a 9-letter word still fits, a 10-letter one
        // wraps.
        if (!first_word && line.size() + 1 + word.size() > HELP_WIDTH) {
            lines.push_back(line);
            line.assign(HELP_INDENT, ' ');
            first_word = true;
        }
        if (!first_word) line += ' ';
        line += word;
        first_word = false;
    }
    // The loop stores a line only when it wraps, so the last one is added here.
    lines.push_back(line);
    return lines;
}

std::string version_line() {
    return fmt::format("dartem-server {} (protocol v{})", DARTEM_VERSION, net::PROTOCOL_VERSION);
}

}  // namespace dartem::app
