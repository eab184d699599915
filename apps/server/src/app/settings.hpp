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
    // not start while there is one. Each begins with its variable's name and ": ".
    std::vector<std::string> unusable{};
    // For each variable whose value could not be used and was passed over for the next choice,
    // as the first settings always were: "NAME: \"VALUE\" is not ...". The start goes on.
    std::vector<std::string> ignored{};
};

// Where settings come from.
struct SettingsSource {
    std::span<const std::string_view> arguments;  // the command-line words after the program name
    const sys::EnvReader& env;
};

// A whole number's least and greatest usable values.
struct Bounds {
    std::uint64_t least = 0;
    std::uint64_t most = 0;
};

// What a value that cannot be used does: stops the start, as for every setting this server adds
// to the first ones; or is passed over for the next choice, as the first ones always were (and
// --check-config says so).
enum class WhenUnusable { Refused, Ignored };

// One setting: its variables in the order they are tried, what --help, the README and the man page
// say of it (its default and its bounds as data, which --help prints and the documentation tests
// hold the README and the man page to), how it is read and how --check-config shows it. Rows are
// read in table order, so a row may use what the rows above it have read.
struct SettingRow {
    std::vector<std::string_view> variables;
    std::string about;       // what it sets, for --help
    std::string value_kind;  // what its value is: "a number of days", "is not ..." when it is not
    std::string expected;    // a usable value, as --help and its "Error:" line say it
    std::string default_value;       // what holds when it is unset, as the README's table says it
    std::optional<Bounds> bounds{};  // a whole number's, which its reader holds it to
    WhenUnusable when_unusable = WhenUnusable::Refused;
    void (*read)(const SettingRow& row, const SettingsSource& source, Settings& settings);
    // The value in force as --check-config shows it; never a secret.
    std::string (*in_force)(const SettingsSource& source, const Settings& settings);
    // Whether the command line, not a variable, gave the value in force; nothing: it never does.
    bool (*from_command_line)(const SettingsSource& source) = nullptr;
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
