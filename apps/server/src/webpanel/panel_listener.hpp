// The panel's listener: its routes, its limits, its refusals counted for the metrics.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/control_state.hpp"
#include "http/listener.hpp"
#include "records/ip_network.hpp"
#include "sys/console.hpp"
#include "sys/socket_address.hpp"
#include "sys/unique_fd.hpp"
#include "webpanel/panel_counts.hpp"

namespace dartem::webpanel {

inline constexpr std::size_t MAX_WEB_CONNECTIONS = 32;

// The panel's: its routes behind `token` and its budget of failed logins, its allow-list, the
// proxies whose clients it checks in their place, its limits, its requests and refusals counted in
// `counts` and its reports of failed logins written to `console`, both of which must outlive every
// connection. The token, the lists and the budget are the listener's own, for its whole life.
std::shared_ptr<http::HttpListener> panel_listener(const control::SharedControl& control,
                                                   std::optional<std::string> token,
                                                   std::vector<records::IpNetwork> allow_list,
                                                   http::TrustedProxies trusted_proxies,
                                                   PanelCounts& counts, sys::LineSink& console);

// The panel's listener on `socket`, made here with panel_listener: accepts forever.
void run_listener(sys::UniqueFd socket, const control::SharedControl& control,
                  std::optional<std::string> token, std::vector<records::IpNetwork> allow_list,
                  http::TrustedProxies trusted_proxies, PanelCounts& counts,
                  sys::LineSink& console);

}  // namespace dartem::webpanel
