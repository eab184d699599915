// Everything the process is configured with, read once at start-up from the command line and the
// environment and handed down: the game's part and the web panel's part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agones/agones.hpp"
#include "game/startup.hpp"
#include "query/query_server.hpp"
#include "store/database.hpp"
#include "sys/env.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::app {

struct Settings {
    game::StartupConfig game;
    webpanel::PanelSettings panel;
    std::optional<query::QuerySettings> query;     // only with DARTEM_QUERY_PORT
    std::optional<agones::AgonesSettings> agones;  // only with AGONES_SDK_HTTP_PORT
    // DARTEM_MAX_AMPLIFICATION: what a player may be sent for each byte it sends; nothing for no
    // limit.
    std::optional<std::uint32_t> max_amplification;
    // DARTEM_METRICS_BIND as host:port; nothing: no metrics listener and no thread for it.
    std::optional<std::string> metrics_bind;
    // DARTEM_DATA_DIR; nothing set keeps the records in memory.
    store::StoreSettings store;
};

// DARTEM_MP_WEB_PORT, else DARTEM_WEB_PORT, else the game port + 1 (65535 stays 65535).
std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env);

// DARTEM_MP_WEB_BIND, else DARTEM_WEB_BIND, composed with the port.
std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env);

inline constexpr std::uint32_t MAX_AMPLIFICATION_FACTOR = 1000;

// DARTEM_MAX_AMPLIFICATION as a whole number from 1 to MAX_AMPLIFICATION_FACTOR; nothing when unset
// or anything else, which leaves the relay unlimited.
std::optional<std::uint32_t> max_amplification(const sys::EnvReader& env);
// The query responder's settings when DARTEM_QUERY_PORT holds a usable port other than 0: the
// game's bind host with that port, and the name from DARTEM_SERVER_NAME.
std::optional<query::QuerySettings> read_query_settings(const game::StartupConfig& game,
                                                        const sys::EnvReader& env);
// DARTEM_METRICS_BIND, host:port (IPv6 as [::1]:9400); a host alone gets the default port.
std::optional<std::string> metrics_bind_address(const sys::EnvReader& env);

// `arguments` are the command-line words after the program name.
Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env);

}  // namespace dartem::app
