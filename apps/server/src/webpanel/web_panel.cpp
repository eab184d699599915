#include "webpanel/web_panel.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/listener.hpp"
#include "sys/system_error.hpp"
#include "sys/thread.hpp"
#include "webpanel/access_control.hpp"
#include "webpanel/panel_listener.hpp"

namespace dartem::webpanel {

namespace {

constexpr int LISTEN_BACKLOG = 128;

void listen_and_serve(const std::string& bind_address, const control::SharedControl& control,
                      std::optional<std::string> token, std::vector<records::IpNetwork> allow_list,
                      http::TrustedProxies trusted_proxies, PanelCounts& counts,
                      sys::LineSink& console, const std::function<void()>& on_listening) {
    auto listening = http::bind_listener(bind_address, LISTEN_BACKLOG, "[dartem-web]", console);
    if (!listening) return;
    console.out(fmt::format("[dartem-web] test panel running at http://{}", bind_address));
    if (on_listening) on_listening();
    run_listener(std::move(*listening), control, std::move(token), std::move(allow_list),
                 std::move(trusted_proxies), counts, console);
}

}  // namespace

void start_web_panel(const PanelSettings& settings, control::SharedControl control,
                     PanelCounts& counts, sys::LineSink& console,
                     std::function<void()> on_listening) {
    // Settled here, once for this panel, before its thread starts: a generated token is printed
    // once, and it is the one the listener takes for its whole life.
    WebToken web_token = load_web_token(settings.bind_address, settings.token);
    if (web_token.source == TokenSource::Generated) {
        console.out(fmt::format("[dartem-web] non-loopback bind requires Bearer token: {}",
                                *web_token.value));
    }
    // Without a secure random source the panel would be open on a public address: stay down.
    if (web_token.source == TokenSource::Unavailable) return;

    std::vector<records::IpNetwork> allow_list = settings.allow_list;
    if (!allow_list.empty()) {
        console.out(
            fmt::format("[dartem-web] restricted to IPs: {}", network_list_text(allow_list)));
    }

    if (!settings.trusted_proxies.empty()) {
        std::string proxies;
        for (const records::IpNetwork& network : settings.trusted_proxies) {
            proxies += proxies.empty() ? "" : ", ";
            proxies += records::to_text(network);
        }
        console.out(
            fmt::format("[dartem-web] clients named by the trusted proxies: [{}]", proxies));
    }

    // A thread that cannot be created leaves the game without a panel, silently.
    sys::start_detached_thread(
        "dartem-webpanel",
        [bind_address = settings.bind_address, control = std::move(control),
         token = std::move(web_token.value), allow_list = std::move(allow_list),
         trusted_proxies = settings.trusted_proxies, &counts, &console,
         on_listening = std::move(on_listening)]() mutable {
            listen_and_serve(bind_address, control, std::move(token), std::move(allow_list),
                             std::move(trusted_proxies), counts, console, on_listening);
        },
        sys::SMALL_STACK_BYTES);
}

}  // namespace dartem::webpanel
