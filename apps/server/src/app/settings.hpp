// Everything the process is configured with, read once at start-up from the command line and the
// environment and handed down: the game's part and the web panel's part.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "main/startup.hpp"
#include "sys/env.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::server {

struct Settings {
    StartupConfig game;
    web::PanelSettings panel;
    // DARTEM_METRICS_BIND as host:port; nothing: no metrics listener and no thread for it.
    std::optional<std::string> metrics_bind;
};

// DARTEM_MP_WEB_PORT, else DARTEM_WEB_PORT, else the game port + 1 (65535 stays 65535).
std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env);

// DARTEM_MP_WEB_BIND, else DARTEM_WEB_BIND, composed with the port.
std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env);

// DARTEM_METRICS_BIND, host:port (IPv6 as [::1]:9400); a host alone gets the default port.
std::optional<std::string> metrics_bind_address(const sys::EnvReader& env);

// `arguments` are the command-line words after the program name.
Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env);

}  // namespace dartem::server
