/*
 * Works out the web panel's port and address from the environment, builds the control state from
 * the game's settings, starts the panel with it and returns it, so that the game and the panel
 * work with the same state.
 */
#include "main/web_panel_hook.hpp"

#include "main/config.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::server {

std::uint16_t web_port(std::uint16_t game_port) {
    // Game port 7000 gives 7001; for 65535 the sum would wrap to 0 in 16 bits, so that port is
    // kept.
    const std::uint16_t fallback =
        game_port == 65535 ? game_port : static_cast<std::uint16_t>(game_port + 1);
    const auto text = first_env_value({"DARTEM_MP_WEB_PORT", "DARTEM_WEB_PORT"});
    if (!text) return fallback;
    // A set but unusable text such as "abc" leads to the fallback, not to the second variable,
    // because the search has already ended.
    return parse_port(*text).value_or(fallback);
}

std::string web_bind_address(std::uint16_t port) {
    return compose_bind_address(first_env_value({"DARTEM_MP_WEB_BIND", "DARTEM_WEB_BIND"}), port);
}

web::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode) {
    web::ControlState state;
    state.bind_addr = bind_address;
    state.mirror = mirror_mode;
    return state;
}

web::SharedControl connect_web_panel(std::uint16_t game_port, const std::string& bind_address,
                                     bool mirror_mode) {
    const std::uint16_t port = web_port(game_port);
    web::SharedControl control(initial_control_state(bind_address, mirror_mode));
    const std::string panel_address = web_bind_address(port);
    web::start_web_panel(panel_address, control);
    return control;
}

}  // namespace dartem::server
