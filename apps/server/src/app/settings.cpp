#include "app/settings.hpp"

#include "base/parse.hpp"
#include "webpanel/metrics_endpoint.hpp"

namespace dartem::server {

std::uint16_t web_port(std::uint16_t game_port, const sys::EnvReader& env) {
    const std::uint16_t fallback =
        game_port == 65535 ? game_port : static_cast<std::uint16_t>(game_port + 1);
    const auto text = sys::first_env_value(env, {"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"});
    if (!text) return fallback;
    return parse_port(*text).value_or(fallback);
}

std::string web_bind_address(std::uint16_t port, const sys::EnvReader& env) {
    return compose_bind_address(
        sys::first_env_value(env, {"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"}), port);
}

std::optional<std::string> metrics_bind_address(const sys::EnvReader& env) {
    const auto value = sys::first_env_value(env, {"DARTEM_METRICS_BIND"});
    if (!value) return std::nullopt;
    return compose_bind_address(value, web::DEFAULT_METRICS_PORT);
}

Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    Settings settings;
    settings.game = read_startup_config(arguments, env);
    settings.panel.bind_address = web_bind_address(web_port(settings.game.game_port, env), env);
    settings.panel.token = sys::first_env_value(env, {"DARTEM_WEB_TOKEN"});
    settings.panel.allow_ip = env("DARTEM_WEB_ALLOW_IP");
    settings.metrics_bind = metrics_bind_address(env);
    return settings;
}

}  // namespace dartem::server
