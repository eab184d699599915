#include "app/usage.hpp"

#include <fmt/format.h>

#include "agones/sdk_schedule.hpp"
#include "app/settings.hpp"
#include "base/parse.hpp"
#include "dartem/net/message.hpp"
#include "game/players.hpp"
#include "game/startup.hpp"
#include "metrics/endpoint.hpp"
#include "query/query_view.hpp"

namespace dartem::app {

InfoRequest requested_info(std::span<const std::string_view> arguments) {
    for (std::string_view word : arguments) {
        if (word == "--help" || word == "-h") return InfoRequest::Usage;
        if (word == "--version") return InfoRequest::Version;
    }
    return InfoRequest::None;
}

std::vector<std::string> usage_lines(std::span<const std::string_view> arguments,
                                     const sys::EnvReader& env) {
    const Settings settings = read_settings(arguments, env);
    const game::StartupConfig& config = settings.game;
    const std::string& panel_address = settings.panel.bind_address;
    std::vector<std::string> lines = {
        "Usage: dartem-server [--mirror] [PORT]",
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
        "Environment (blank values count as unset):",
        fmt::format("  DARTEM_MP_PORT, DARTEM_SERVER_PORT   game port (default: PORT, else {})",
                    game::DEFAULT_GAME_PORT),
        fmt::format("  DARTEM_MP_BIND                       game host, or host:port (default {})",
                    base::DEFAULT_BIND_HOST),
        "  DARTEM_SERVER_MIRROR                 1: mirror mode (default off)",
        fmt::format("  DARTEM_ALLOW_SAME_IP                 1: {} players per IP address, not {} "
                    "(default off);",
                    game::RAISED_SAME_IP_LIMIT, game::SAME_IP_LIMIT),
        "                                       read again at every join",
        "  DARTEM_MAX_AMPLIFICATION             N (1 to 1000): send a player at most N bytes per",
        "                                       byte it sent in 5 s, and a join allowance (default "
        "off)",
        "  DARTEM_MP_WEB_PORT, DARTEM_WEB_PORT  web panel port (default: game port + 1)",
        fmt::format(
            "  DARTEM_MP_WEB_BIND, DARTEM_WEB_BIND  web panel host, or host:port (default {})",
            base::DEFAULT_BIND_HOST),
        "  DARTEM_WEB_TOKEN                     bearer token of the panel's API (default: none on",
        "                                       a loopback address, else generated and printed)",
        "  DARTEM_WEB_ALLOW_IP                  client IP addresses allowed on the panel, comma-",
        "                                       separated (default: every client)",
        "  DARTEM_QUERY_PORT                    UDP port answering server queries (A2S) on the",
        "                                       game host (default: none, no query port)",
        fmt::format(
            "  DARTEM_SERVER_NAME                   name the query port reports (default {})",
            query::DEFAULT_SERVER_NAME),
        "  AGONES_SDK_HTTP_PORT                 Agones SDK server's REST port on localhost: ready,",
        fmt::format(
            "                                       health every {} s, shutdown on SIGTERM "
            "(default: none)",
            std::chrono::duration_cast<std::chrono::seconds>(agones::HEALTH_INTERVAL).count()),
        "  DARTEM_METRICS_BIND                  metrics listener host:port, GET /metrics and",
        fmt::format("                                       /healthz (default: none; a host alone "
                    "gets port {})",
                    metrics::DEFAULT_METRICS_PORT),
        "  DARTEM_DATA_DIR                      folder of the operator's records (bans), a SQLite",
        "                                       file in WAL mode (default: none, kept in memory)",
        "",
        "With these arguments and this environment:",
        fmt::format("  game address       {}{}", config.bind_address,
                    config.mirror_mode ? " (mirror mode)" : ""),
        fmt::format("  web panel address  {}", panel_address),
    };
    // Before the game and panel addresses, which stay the last two lines.
    if (settings.query) {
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
