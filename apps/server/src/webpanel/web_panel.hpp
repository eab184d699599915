// The web panel's one entry point, called once by the server's start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "http/forwarded.hpp"
#include "records/ip_network.hpp"
#include "sys/console.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::webpanel {

// What the panel is configured with, read once at start-up.
struct PanelSettings {
    std::string bind_address;          // host:port as composed, never as resolved
    std::optional<std::string> token;  // DARTEM_WEB_TOKEN, trimmed; nothing when unset or blank
    // DARTEM_WEB_ALLOW_IP's addresses and networks; empty lets every client in.
    std::vector<records::IpNetwork> allow_list{};
    // DARTEM_WEB_TRUSTED_PROXIES: the reverse proxies whose forwarding headers name the client.
    http::TrustedProxies trusted_proxies = {};
    // DARTEM_MODERATOR_BANS_PER_HOUR: the bans one moderator account may give in an hour.
    std::uint32_t moderator_bans_per_hour = control::DEFAULT_MODERATOR_BANS_PER_HOUR;
};

// Settles this panel's token and allow-list, prints their lines, and starts the listener thread,
// which binds and then accepts forever; the listener keeps the token and the list for its life.
// Never fails the caller: a panel that cannot bind or start stays down and the game runs on.
// `console` and `counts` must outlive the process's threads; the panel writes its lines through the
// one and counts into the other. `on_listening`, when given, is called on the listener thread once
// the socket listens.
void start_web_panel(const PanelSettings& settings, control::SharedControl control,
                     PanelCounts& counts, sys::LineSink& console,
                     std::function<void()> on_listening = {});

}  // namespace dartem::webpanel
