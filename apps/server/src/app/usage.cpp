/*
 * Builds the text the server gives about itself, as strings for the caller to print.
 * requested_info decides from the command-line words which text is wanted, if any. usage_lines
 * joins fixed help, the admin command help and the help of each setting row, then ends with
 * addresses taken from read_settings for the same arguments and environment. version_line stands
 * apart and reads neither arguments nor environment.
 */
#include "app/usage.hpp"

#include <fmt/format.h>

#include "app/admin_command.hpp"
#include "app/settings.hpp"
#include "dartem/net/message.hpp"
#include "game/game_settings.hpp"
#include "game/players.hpp"

namespace dartem::app {

InfoRequest requested_info(std::span<const std::string_view> arguments) {
    // Words are tried in command-line order and the first match wins, so "--version --help" gives
    // Version. Other words are skipped, not rejected: "7000 -h" still gives Usage.
    for (std::string_view word : arguments) {
        if (word == "--help" || word == "-h") return InfoRequest::Usage;
        if (word == "--version") return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::vector<std::string> usage_lines(std::span<const std::string_view> arguments,
                                     const sys::EnvReader& env) {
    const Settings settings = read_settings(arguments, env);
    const game::GameSettings& game_settings = settings.game;
    const std::string& panel_address = settings.panel.bind_address;
    std::vector<std::string> lines = {
        "Usage: dartem-server [--mirror] [PORT]",
        "       dartem-server admin add NAME --role viewer|moderator|admin",
        "       dartem-server admin list | admin remove NAME",
        "       dartem-server --help | -h | --version",
        fmt::format("The Dartem dedicated server: a UDP game relay for up to {} players, with a "
                    "web panel for its administrator.",
                    game::MAX_PLAYERS),
        "",
        "Arguments:",
        fmt::format(
            "  PORT         the game's UDP port when no port variable gives one (default {});",
            game::DEFAULT_GAME_PORT),
        "               words beginning with \"-\" are not ports",
        "  --mirror     mirror solo-test mode: the server plays a ghost, player 99",
        "  -h, --help   print this text and exit",
        "  --version    print the server's and the protocol's versions and exit",
        "",
        "Admin commands on the web panel's named accounts, kept in DARTEM_DATA_DIR's records:",
    };
    // The admin commands and the settings bring their own help lines, so a new row in setting_rows
    // shows up here without a change. A row may add several lines.
    const auto admin = admin_usage_lines();
    lines.insert(lines.end(), admin.begin(), admin.end());
    lines.insert(lines.end(), {"", "Environment (blank values count as unset):"});
    for (const SettingRow& row : setting_rows())
        lines.insert(lines.end(), row.help.begin(), row.help.end());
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
        // Each insert takes end() afresh, because the one before may have moved the vector's
        // storage. Inserting just above the last two lines also keeps the order of the code: with
        // all three set, the text ends with query, Agones, metrics, game, panel. A line appended
        // after the panel address would shift that place.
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

std::string version_line() {
    return fmt::format("dartem-server {} (protocol v{})", DARTEM_VERSION, net::PROTOCOL_VERSION);
}

}  // namespace dartem::app
