// Everything the process is configured with, read once at start-up from the command line and the
// environment and handed down in parts: the game's, the web panel's, the query port's, the Agones
// calls', the metrics listener's and the store's. Every variable is one
// row of the settings table, from which --help lists them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agones/agones.hpp"
#include "game/game_settings.hpp"
#include "query/query_server.hpp"
#include "store/database.hpp"
#include "sys/env.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::app {

struct Settings {
    game::GameSettings game;
    std::uint16_t web_port = 0;  // composed into the panel's bind address
    webpanel::PanelSettings panel;
    std::optional<query::QuerySettings> query;     // only with DARTEM_QUERY_PORT
    std::optional<agones::AgonesSettings> agones;  // only with AGONES_SDK_HTTP_PORT
    // DARTEM_METRICS_BIND as host:port; nothing: no metrics listener and no thread for it.
    std::optional<std::string> metrics_bind;
    // DARTEM_DATA_DIR or DARTEM_DATABASE_URL; neither set keeps the records in memory.
    store::StoreSettings store;
    // The text of an "Error:" line for each setting whose value cannot be used; the server does
    // not start while there is one.
    std::vector<std::string> unusable{};
};

// Where settings come from.
struct SettingsSource {
    std::span<const std::string_view> arguments;  // the command-line words after the program name
    const sys::EnvReader& env;
};

// One setting: its variables in the order they are tried, its lines in --help (its default
// included), and how it is read. Rows are read in table order, so a row may use what the rows
// above it have read.
struct SettingRow {
    std::vector<std::string_view> variables;
    std::vector<std::string> help;
    // Nothing for DARTEM_ALLOW_SAME_IP, which the game reads again at every join.
    void (*read)(const SettingsSource& source, Settings& settings);
};

// Every variable the server reads, in the order --help lists them.
const std::vector<SettingRow>& setting_rows();

// DARTEM_MP_WEB_PORT, else DARTEM_WEB_PORT, else the game port + 1 (65535 stays 65535).
std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env);

// DARTEM_MP_WEB_BIND, else DARTEM_WEB_BIND, composed with the port.
std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env);

inline constexpr std::uint32_t MAX_AMPLIFICATION_FACTOR = 1000;
inline constexpr std::size_t MAX_RECEIVE_BUFFER_KIB = 1024 * 1024;
inline constexpr std::uint32_t MAX_KEEP_DAYS = 36500;

// `arguments` are the command-line words after the program name.
Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env);

}  // namespace dartem::app
