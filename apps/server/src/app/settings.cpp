#include "app/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <variant>

#include "agones/sdk_schedule.hpp"
#include "base/parse.hpp"
#include "base/text.hpp"
#include "control/ban_quota.hpp"
#include "control/limits.hpp"
#include "game/ghost.hpp"
#include "game/players.hpp"
#include "game/restart.hpp"
#include "game/restart_warnings.hpp"
#include "metrics/endpoint.hpp"
#include "query/query_view.hpp"
#include "sys/host_name.hpp"
#include "sys/small_file.hpp"
#include "sys/socket_address.hpp"
#include "sys/system_error.hpp"

namespace dartem::app {

std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env) {
    const std::uint16_t fallback =
        game_port == 65535 ? game_port : static_cast<std::uint16_t>(game_port + 1);
    const auto text = sys::first_env_value(env, {"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"});
    if (!text) return fallback;
    return base::parse_port(*text).value_or(fallback);
}

std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env) {
    return base::compose_bind_address(
        sys::first_env_value(env, {"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"}), port);
}

namespace {

bool read_mirror_mode(const SettingsSource& source) {
    if (std::find(source.arguments.begin(), source.arguments.end(), "--mirror") !=
        source.arguments.end()) {
        return true;
    }
    return source.env("DARTEM_SERVER_MIRROR") == "1";
}

std::uint16_t read_game_port(const SettingsSource& source) {
    if (const auto text =
            sys::first_env_value(source.env, {"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"})) {
        if (const auto port = base::parse_port(*text)) return *port;
    }
    // Only the first word that is not an option is looked at.
    const auto positional =
        std::find_if(source.arguments.begin(), source.arguments.end(),
                     [](std::string_view word) { return !word.starts_with('-'); });
    if (positional == source.arguments.end()) return game::DEFAULT_GAME_PORT;
    return base::parse_port(*positional).value_or(game::DEFAULT_GAME_PORT);
}

std::optional<std::uint32_t> max_amplification(const sys::EnvReader& env) {
    const auto text = env("DARTEM_MAX_AMPLIFICATION");
    if (!text) return std::nullopt;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > MAX_AMPLIFICATION_FACTOR) {
        return std::nullopt;
    }
    return value;
}

// A whole number of KiB up to 1 GiB; anything else is the default.
std::size_t receive_buffer_kib(const sys::EnvReader& env) {
    const auto text = sys::first_env_value(env, {"DARTEM_RECV_BUFFER_KIB"});
    if (!text) return game::DEFAULT_RECEIVE_BUFFER_KIB;
    std::size_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value > MAX_RECEIVE_BUFFER_KIB) {
        return game::DEFAULT_RECEIVE_BUFFER_KIB;
    }
    return value;
}

// A whole number of days up to MAX_KEEP_DAYS, 0 for ever; unset keeps `days` as it is.
void read_keep_days(const SettingsSource& source, std::string_view variable, std::uint32_t& days,
                    Settings& settings) {
    const auto text = source.env(variable);
    if (!text) return;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value > MAX_KEEP_DAYS) {
        settings.unusable.push_back(fmt::format(
            "{}: \"{}\" is not a number of days; expected a whole number from 0 (kept for ever) "
            "to {}",
            variable, *text, MAX_KEEP_DAYS));
        return;
    }
    days = value;
}

// The --help lines of a list's days.
std::vector<std::string> keep_days_help(std::string_view variable, std::string_view list,
                                        std::uint32_t days) {
    return {
        fmt::format("  {:<37}days {} are kept, 0 for ever (default", variable, list),
        fmt::format("                                       {}); older ones are deleted", days)};
}

// A token file longer than this is not a token (the wrong file named, a log, a key pair).
constexpr std::size_t MAX_TOKEN_FILE_BYTES = 4096;

// The panel's token from DARTEM_WEB_TOKEN_FILE: the file's text without its one trailing newline,
// as `echo` and editors leave it. DARTEM_WEB_TOKEN, when set, wins and the file is not read, so a
// token an operator put into the conffile keeps working beside the packaged credential. What
// the file holds is never part of a line.
void read_token_file(const SettingsSource& source, Settings& settings) {
    const auto path = sys::first_env_value(source.env, {"DARTEM_WEB_TOKEN_FILE"});
    if (!path || settings.panel.token) return;
    const auto refuse = [&](std::string_view reason, std::string_view expected) {
        settings.unusable.push_back(
            fmt::format("DARTEM_WEB_TOKEN_FILE: \"{}\" {}; expected {}", *path, reason, expected));
    };
    auto read = sys::read_small_file(*path, MAX_TOKEN_FILE_BYTES + 1);
    if (const auto* error = std::get_if<sys::SystemError>(&read)) {
        refuse(fmt::format("cannot be read: {}", sys::system_error_text(error->error_number)),
               "a file the server may read, holding the panel's token");
        return;
    }
    std::string token = std::get<std::string>(std::move(read));
    if (token.ends_with('\n')) token.pop_back();
    if (token.size() > MAX_TOKEN_FILE_BYTES) {
        refuse(fmt::format("is longer than {} bytes", MAX_TOKEN_FILE_BYTES),
               "the panel's token alone");
    } else if (token.empty()) {
        refuse("is empty", "the panel's token on its first line");
    } else if (base::trim_white_space(token).empty()) {
        refuse("holds only white space", "the panel's token");
    } else if (base::trim_white_space(token) != token) {
        // The panel trims what a request presents, so a token with blanks around it never matches.
        refuse("has white space around the token", "the token alone, with at most one newline");
    } else {
        settings.panel.token = std::move(token);
    }
}

// A whole number from 1 to the ban list's cap, past which it would limit nothing; anything else
// stops the start, so a mistyped limit is never quietly replaced by the default.
void read_moderator_bans_per_hour(const sys::EnvReader& env, Settings& settings) {
    const auto text = sys::first_env_value(env, {"DARTEM_MODERATOR_BANS_PER_HOUR"});
    if (!text) return;
    std::uint32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    if (error != std::errc() || stop != end || value < 1 || value > control::MAX_BANS) {
        settings.unusable.push_back(
            fmt::format("DARTEM_MODERATOR_BANS_PER_HOUR: \"{}\" is not a number of bans; expected "
                        "a whole number from 1 to {}",
                        *text, control::MAX_BANS));
        return;
    }
    settings.panel.moderator_bans_per_hour = value;
}

// The comma-separated items of a list, white space around each dropped.
std::vector<std::string_view> list_items(std::string_view text) {
    std::vector<std::string_view> items;
    for (;;) {
        const auto comma = text.find(',');
        items.push_back(base::trim_white_space(text.substr(0, comma)));
        if (comma == std::string_view::npos) return items;
        text.remove_prefix(comma + 1);
    }
}

std::optional<std::uint32_t> whole_number(std::string_view text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// "H:MM" or "HH:MM" on the host's clock.
std::optional<control::DailyTime> daily_time(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) {
        return std::nullopt;
    }
    const auto hour = whole_number(text.substr(0, colon));
    const auto minute = whole_number(text.substr(colon + 1));
    if (!hour || !minute || !control::HOUR_RANGE.contains(*hour) ||
        !control::MINUTE_RANGE.contains(*minute)) {
        return std::nullopt;
    }
    return control::DailyTime{static_cast<std::uint8_t>(*hour), static_cast<std::uint8_t>(*minute)};
}

void read_restart_at(const sys::EnvReader& env, Settings& settings) {
    const auto text = sys::first_env_value(env, {"DARTEM_RESTART_AT"});
    if (!text) return;
    std::vector<control::DailyTime> times;
    for (const std::string_view item : list_items(*text)) {
        const auto time = daily_time(item);
        if (!time) {
            settings.unusable.push_back(
                fmt::format("DARTEM_RESTART_AT: \"{}\" is not a list of times of day; expected "
                            "HH:MM on the host's clock, several separated by commas (04:00,16:30)",
                            *text));
            return;
        }
        times.push_back(*time);
    }
    settings.game.restart_at = std::move(times);
}

void read_restart_warnings(const sys::EnvReader& env, Settings& settings) {
    const auto text = sys::first_env_value(env, {"DARTEM_RESTART_WARNINGS"});
    if (!text) return;
    std::vector<std::uint32_t> minutes;
    for (const std::string_view item : list_items(*text)) {
        const auto value = whole_number(item);
        if (!value || !control::RESTART_WARNING_MINUTES_RANGE.contains(*value)) {
            settings.unusable.push_back(fmt::format(
                "DARTEM_RESTART_WARNINGS: \"{}\" is not a list of minutes; expected whole "
                "numbers of minutes from {} to {}, separated by commas (15,5,1)",
                *text, control::RESTART_WARNING_MINUTES_RANGE.low,
                control::RESTART_WARNING_MINUTES_RANGE.high));
            return;
        }
        minutes.push_back(*value);
    }
    settings.game.restart_warnings = std::move(minutes);
}

// The default warning times as --help and the README show them: "15,5,1".
std::string default_restart_warnings() {
    std::string text;
    for (const std::uint32_t minutes : game::DEFAULT_RESTART_WARNINGS)
        text += fmt::format("{}{}", text.empty() ? "" : ",", minutes);
    return text;
}

// A composed bind address always ends in ":port"; what stands before the last colon is its host.
std::string_view host_part(std::string_view bind_address) {
    return bind_address.substr(0, bind_address.rfind(':'));
}

std::optional<std::uint16_t> port_part(std::string_view bind_address) {
    const auto colon = bind_address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return base::parse_port(bind_address.substr(colon + 1));
}

std::optional<std::uint16_t> nonzero_port(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto port = base::parse_port(*text);
    if (!port || *port == 0) return std::nullopt;
    return port;
}

// The game's bind host with the query port; the name is the next row's.
std::optional<query::QuerySettings> query_settings(const game::GameSettings& game,
                                                   const sys::EnvReader& env) {
    const auto port = nonzero_port(sys::first_env_value(env, {"DARTEM_QUERY_PORT"}));
    if (!port) return std::nullopt;
    query::QuerySettings settings;
    settings.bind_address = fmt::format("{}:{}", host_part(game.bind_address), *port);
    settings.identity.name = std::string(query::DEFAULT_SERVER_NAME);
    settings.identity.version = DARTEM_VERSION;
    settings.identity.game_port = port_part(game.bind_address).value_or(game.game_port);
    settings.identity.mirror = game.mirror_mode;
    settings.identity.ghost_name = game::GHOST_NAME;
    return settings;
}

// Two servers of a fleet on one host differ by their game ports.
std::string fleet_server_name(const game::GameSettings& game) {
    return fmt::format("{}:{}", sys::host_name(),
                       port_part(game.bind_address).value_or(game.game_port));
}

std::vector<SettingRow> make_setting_rows() {
    using std::chrono::duration_cast;
    using std::chrono::seconds;
    return {
        {{"DARTEM_MP_PORT", "DARTEM_SERVER_PORT"},
         {fmt::format("  DARTEM_MP_PORT, DARTEM_SERVER_PORT   game port (default: PORT, else {})",
                      game::DEFAULT_GAME_PORT)},
         [](const SettingsSource& source, Settings& settings) {
             settings.game.game_port = read_game_port(source);
         }},
        {{"DARTEM_MP_BIND"},
         {fmt::format("  DARTEM_MP_BIND                       game host, or host:port (default {})",
                      base::DEFAULT_BIND_HOST)},
         [](const SettingsSource& source, Settings& settings) {
             settings.game.bind_address = base::compose_bind_address(
                 sys::first_env_value(source.env, {"DARTEM_MP_BIND"}), settings.game.game_port);
         }},
        {{"DARTEM_SERVER_MIRROR"},
         {"  DARTEM_SERVER_MIRROR                 1: mirror mode (default off)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.game.mirror_mode = read_mirror_mode(source);
         }},
        {{"DARTEM_ALLOW_SAME_IP"},
         {fmt::format("  DARTEM_ALLOW_SAME_IP                 1: {} players per IP address, not {} "
                      "(default off);",
                      game::RAISED_SAME_IP_LIMIT, game::SAME_IP_LIMIT),
          "                                       read again at every join"},
         nullptr},
        {{"DARTEM_MAX_AMPLIFICATION"},
         {"  DARTEM_MAX_AMPLIFICATION             N (1 to 1000): send a player at most N bytes per",
          "                                       byte it sent in 5 s, and a join allowance "
          "(default off)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.game.max_amplification = max_amplification(source.env);
         }},
        {{"DARTEM_RATE_LIMITS"},
         {"  DARTEM_RATE_LIMITS                   kind=N,...: each player sends at most N messages",
          fmt::format("                                       of a kind a second (default: chat "
                      "{:g}, {:g} at once):",
                      game::CHAT_LIMIT.per_second, game::CHAT_LIMIT.burst),
          "                                       chat, player_state, world_state, impact,",
          "                                       player_aux, object_batch, value_list, pair_list"},
         [](const SettingsSource& source, Settings& settings) {
             if (const auto text = sys::first_env_value(source.env, {"DARTEM_RATE_LIMITS"})) {
                 settings.game.rate_limits = game::parse_rate_limits(*text);
             }
         }},
        {{"DARTEM_RECV_BUFFER_KIB"},
         {"  DARTEM_RECV_BUFFER_KIB               game socket's receive buffer in KiB, 0 for the",
          fmt::format("                                       system's (default {}; the kernel "
                      "caps it)",
                      game::DEFAULT_RECEIVE_BUFFER_KIB)},
         [](const SettingsSource& source, Settings& settings) {
             settings.game.receive_buffer_kib = receive_buffer_kib(source.env);
         }},
        {{"DARTEM_RESTART_AT"},
         {"  DARTEM_RESTART_AT                    daily restarts at HH:MM on the host's clock,",
          "                                       comma-separated (default: none); the server",
          fmt::format("                                       exits with status {} to be "
                      "started again",
                      game::RESTART_EXIT_STATUS)},
         [](const SettingsSource& source, Settings& settings) {
             read_restart_at(source.env, settings);
         }},
        {{"DARTEM_RESTART_WARNINGS"},
         {"  DARTEM_RESTART_WARNINGS              minutes before a restart the players are warned",
          fmt::format("                                       at, comma-separated (default {}), "
                      "and at its",
                      default_restart_warnings()),
          "                                       moment"},
         [](const SettingsSource& source, Settings& settings) {
             read_restart_warnings(source.env, settings);
         }},
        {{"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"},
         {"  DARTEM_MP_WEB_PORT, DARTEM_WEB_PORT  web panel port (default: game port + 1)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.web_port = web_port(settings.game.game_port, source.env);
         }},
        {{"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"},
         {fmt::format(
             "  DARTEM_MP_WEB_BIND, DARTEM_WEB_BIND  web panel host, or host:port (default {})",
             base::DEFAULT_BIND_HOST)},
         [](const SettingsSource& source, Settings& settings) {
             settings.panel.bind_address = web_bind_address(settings.web_port, source.env);
         }},
        {{"DARTEM_WEB_TOKEN"},
         {"  DARTEM_WEB_TOKEN                     bearer token of the panel's API (default: none "
          "on",
          "                                       a loopback address, else generated and printed)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.panel.token = sys::first_env_value(source.env, {"DARTEM_WEB_TOKEN"});
         }},
        {{"DARTEM_WEB_TOKEN_FILE"},
         {"  DARTEM_WEB_TOKEN_FILE                file holding the panel's token (default: none),",
          "                                       read at start, one trailing newline dropped;",
          "                                       DARTEM_WEB_TOKEN wins over it"},
         read_token_file},
        {{"DARTEM_WEB_ALLOW_IP"},
         {"  DARTEM_WEB_ALLOW_IP                  client IP addresses allowed on the panel, comma-",
          "                                       separated (default: every client)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.panel.allow_ip = source.env("DARTEM_WEB_ALLOW_IP");
         }},
        {{"DARTEM_MODERATOR_BANS_PER_HOUR"},
         {"  DARTEM_MODERATOR_BANS_PER_HOUR       bans one moderator account may give in an hour,",
          fmt::format("                                       1 to {} (default {}; admins: any)",
                      control::MAX_BANS, control::DEFAULT_MODERATOR_BANS_PER_HOUR)},
         [](const SettingsSource& source, Settings& settings) {
             read_moderator_bans_per_hour(source.env, settings);
         }},
        {{"DARTEM_QUERY_PORT"},
         {"  DARTEM_QUERY_PORT                    UDP port answering server queries (A2S) on the",
          "                                       game host (default: none, no query port)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.query = query_settings(settings.game, source.env);
         }},
        {{"DARTEM_SERVER_NAME"},
         {fmt::format(
              "  DARTEM_SERVER_NAME                   name the query port reports (default {}),",
              query::DEFAULT_SERVER_NAME),
          "                                       and the rows this server writes to a shared",
          "                                       database carry (default there: HOST:GAME_PORT)"},
         [](const SettingsSource& source, Settings& settings) {
             const auto name = sys::first_env_value(source.env, {"DARTEM_SERVER_NAME"});
             if (settings.query && name) settings.query->identity.name = *name;
         }},
        {{"AGONES_SDK_HTTP_PORT"},
         {"  AGONES_SDK_HTTP_PORT                 Agones SDK server's REST port on localhost: "
          "ready,",
          fmt::format("                                       health every {} s, shutdown on "
                      "SIGTERM (default: none)",
                      duration_cast<seconds>(agones::HEALTH_INTERVAL).count())},
         [](const SettingsSource& source, Settings& settings) {
             if (const auto port =
                     nonzero_port(sys::first_env_value(source.env, {"AGONES_SDK_HTTP_PORT"}))) {
                 settings.agones = agones::AgonesSettings{*port};
             }
         }},
        {{"DARTEM_METRICS_BIND"},
         {"  DARTEM_METRICS_BIND                  metrics listener host:port, GET /metrics and",
          fmt::format("                                       /healthz (default: none; a host "
                      "alone gets port {})",
                      metrics::DEFAULT_METRICS_PORT)},
         [](const SettingsSource& source, Settings& settings) {
             const auto value = sys::first_env_value(source.env, {"DARTEM_METRICS_BIND"});
             if (value) {
                 settings.metrics_bind =
                     base::compose_bind_address(value, metrics::DEFAULT_METRICS_PORT);
             }
         }},
        {{"DARTEM_DATA_DIR"},
         {"  DARTEM_DATA_DIR                      folder of the records (bans, history, audit): a",
          "                                       SQLite file in WAL mode (default: none, memory)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.store.data_dir = sys::first_env_value(source.env, {"DARTEM_DATA_DIR"});
         }},
        {{"DARTEM_DATABASE_URL"},
         {"  DARTEM_DATABASE_URL                  postgresql:// URL of records shared by a fleet",
          "                                       of servers (default: none; not with",
          "                                       DARTEM_DATA_DIR)"},
         [](const SettingsSource& source, Settings& settings) {
             settings.store.database_url =
                 sys::first_env_value(source.env, {"DARTEM_DATABASE_URL"});
             if (!settings.store.database_url) return;
             settings.store.server_name = sys::first_env_value(source.env, {"DARTEM_SERVER_NAME"})
                                              .value_or(fleet_server_name(settings.game));
         }},
        {{"DARTEM_EVENTS_KEEP_DAYS"},
         keep_days_help("DARTEM_EVENTS_KEEP_DAYS", "the events other than chat",
                        store::Retention{}.events_days),
         [](const SettingsSource& source, Settings& settings) {
             read_keep_days(source, "DARTEM_EVENTS_KEEP_DAYS", settings.store.retention.events_days,
                            settings);
         }},
        {{"DARTEM_CHAT_KEEP_DAYS"},
         keep_days_help("DARTEM_CHAT_KEEP_DAYS", "the chat lines", store::Retention{}.chat_days),
         [](const SettingsSource& source, Settings& settings) {
             read_keep_days(source, "DARTEM_CHAT_KEEP_DAYS", settings.store.retention.chat_days,
                            settings);
         }},
        {{"DARTEM_AUDIT_KEEP_DAYS"},
         keep_days_help("DARTEM_AUDIT_KEEP_DAYS", "the audit entries",
                        store::Retention{}.audit_days),
         [](const SettingsSource& source, Settings& settings) {
             read_keep_days(source, "DARTEM_AUDIT_KEEP_DAYS", settings.store.retention.audit_days,
                            settings);
         }},
    };
}

}  // namespace

const std::vector<SettingRow>& setting_rows() {
    static const std::vector<SettingRow> rows = make_setting_rows();
    return rows;
}

Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    const SettingsSource source{arguments, env};
    Settings settings;
    for (const SettingRow& row : setting_rows()) {
        if (row.read != nullptr) row.read(source, settings);
    }
    return settings;
}

}  // namespace dartem::app
