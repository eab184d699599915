#include "app/settings.hpp"

#include <charconv>

#include "base/parse.hpp"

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

Settings read_settings(std::span<const std::string_view> arguments, const sys::EnvReader& env) {
    Settings settings;
    settings.game = read_startup_config(arguments, env);
    settings.max_amplification = max_amplification(env);
    settings.panel.bind_address = web_bind_address(web_port(settings.game.game_port, env), env);
    settings.panel.token = sys::first_env_value(env, {"DARTEM_WEB_TOKEN"});
    settings.panel.allow_ip = env("DARTEM_WEB_ALLOW_IP");
    return settings;
}

}  // namespace dartem::server
