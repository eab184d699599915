#include "webpanel/panel_listener.hpp"

#include <utility>

#include "webpanel/access_control.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {

std::shared_ptr<http::HttpListener> panel_listener(const control::SharedControl& control,
                                                   std::optional<std::string> token,
                                                   std::vector<records::IpNetwork> allow_list,
                                                   http::TrustedProxies trusted_proxies,
                                                   PanelCounts& counts, sys::LineSink& console) {
    http::PeerCheck is_allowed;
    if (!allow_list.empty()) {
        is_allowed = [allow_list =
                          std::move(allow_list)](const std::optional<sys::IpAddress>& peer) {
            return is_peer_allowed(allow_list, peer);
        };
    }
    return std::make_shared<http::HttpListener>(http::HttpService{
        .answer =
            [control, token = std::move(token), budget = std::make_shared<LoginBudget>(),
             &console](const http::HttpRequest& request) {
                return handle_request(request, control, token, *budget, console,
                                      control::Clock::now());
            },
        .max_connections = MAX_WEB_CONNECTIONS,
        .is_allowed = std::move(is_allowed),
        .trusted_proxies = std::move(trusted_proxies),
        .refused = &counts.refused,
        .on_reply = [&counts](
                        std::string_view path,
                        const http::Reply& reply) { count_request(counts, path, reply.status); },
    });
}

void run_listener(sys::UniqueFd socket, const control::SharedControl& control,
                  std::optional<std::string> token, std::vector<records::IpNetwork> allow_list,
                  http::TrustedProxies trusted_proxies, PanelCounts& counts,
                  sys::LineSink& console) {
    http::run_http_listener(std::move(socket),
                            panel_listener(control, std::move(token), std::move(allow_list),
                                           std::move(trusted_proxies), counts, console),
                            "[dartem-web]", console);
}

}  // namespace dartem::webpanel
