/*
 * Fills the control state from the settings, then starts the panel on it and, if metrics_bind is
 * set, the metrics listener.
 */
#include "app/web_panel_hook.hpp"

#include "webpanel/metrics_endpoint.hpp"
#include "webpanel/web_panel.hpp"

namespace dartem::server {

web::ControlState initial_control_state(const std::string& bind_address, bool mirror_mode) {
    web::ControlState state;
    state.bind_addr = bind_address;
    state.mirror = mirror_mode;
    return state;
}

web::SharedControl connect_web_panel(const Settings& settings, sys::LineSink& console) {
    // The state gets its address and mirror flag before either start call receives the control.
    web::SharedControl control(
        initial_control_state(settings.game.bind_address, settings.game.mirror_mode));
    web::start_web_panel(settings.panel, control, console);
    if (settings.metrics_bind)
        web::start_metrics_listener(*settings.metrics_bind, control, console);
    return control;
}

}  // namespace dartem::server
