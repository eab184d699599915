#include "app/settings.hpp"

#include <fmt/format.h>
#include <charconv>

#include "base/parse.hpp"
#include "game/ghost.hpp"
#include "metrics/endpoint.hpp"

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

namespace {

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

}  // namespace

std::optional<query::QuerySettings> read_query_settings(const game::StartupConfig& game,
                                                        const sys::EnvReader& env) {
    const auto port = nonzero_port(sys::first_env_value(env, {"DARTEM_QUERY_PORT"}));
    if (!port) return std::nullopt;
    query::QuerySettings settings;
    settings.bind_address = fmt::format("{}:{}", host_part(game.bind_address), *port);
    settings.identity.name = sys::first_env_value(env, {"DARTEM_SERVER_NAME"})
                                 .value_or(std::string(query::DEFAULT_SERVER_NAME));
    settings.identity.version = DARTEM_VERSION;
    settings.identity.game_port = port_part(game.bind_address).value_or(game.game_port);
    settings.identity.mirror = game.mirror_mode;
    settings.identity.ghost_name = game::GHOST_NAME;
    return settings;
}

std::optional<std::string> metrics_bind_address(const sys::EnvReader& env) {
    const auto value = sys::first_env_value(env, {"DARTEM_METRICS_BIND"});
    if (!value) return std::nullopt;
    return base::compose_bind_address(value, metrics::DEFAULT_METRICS_PORT);
}

Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    Settings settings;
    settings.game = game::read_startup_config(arguments, env);
    settings.max_amplification = max_amplification(env);
    settings.panel.bind_address = web_bind_address(web_port(settings.game.game_port, env), env);
    settings.panel.token = sys::first_env_value(env, {"DARTEM_WEB_TOKEN"});
    settings.panel.allow_ip = env("DARTEM_WEB_ALLOW_IP");
    settings.query = read_query_settings(settings.game, env);
    if (const auto port = nonzero_port(sys::first_env_value(env, {"AGONES_SDK_HTTP_PORT"}))) {
        settings.agones = agones::AgonesSettings{*port};
    }
    settings.metrics_bind = metrics_bind_address(env);
    settings.store.data_dir = sys::first_env_value(env, {"DARTEM_DATA_DIR"});
    return settings;
}

}  // namespace dartem::app
