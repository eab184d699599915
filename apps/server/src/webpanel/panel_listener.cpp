/*
 * Assembles the panel's rules for the generic HTTP listener: a peer check, the answering function,
 * the connection counter and the hooks that count. The accept loop and the single-connection entry
 * both go through the same builder, so a request is answered and counted alike on either path. The
 * answering function holds its own copies of the control handle and the token, while the counts
 * are held by reference.
 */
#include "webpanel/panel_listener.hpp"

#include <utility>

#include "webpanel/access_control.hpp"
#include "webpanel/routes.hpp"

namespace dartem::webpanel {

std::atomic<std::size_t> active_connections{0};

std::shared_ptr<const http::HttpService> panel_service(
    const control::SharedControl& control, const std::optional<std::string>& token,
    const std::vector<sys::IpAddress>& allow_list, PanelCounts& counts) {
    // Stays an empty function when the list is empty. The lambda copies the list because the
    // service outlives this call.
    http::PeerCheck is_allowed;
    if (!allow_list.empty()) {
        is_allowed = [allow_list](const std::optional<sys::IpAddress>& peer) {
            return is_peer_allowed(allow_list, peer);
        };
    }
    return std::make_shared<const http::HttpService>(
        http::HttpService{[control, token](const http::HttpRequest& request) {
                              return handle_request(request, control, token, control::Clock::now());
                          },
                          active_connections,
                          MAX_WEB_CONNECTIONS,
                          std::move(is_allowed),
                          &counts.refused,
                          std::make_shared<http::AddressSlots>(),
                          {},
                          [&counts](std::string_view path, const http::Reply& reply) {
                              count_request(counts, path, reply.status);
                          }});
}

void run_listener(sys::UniqueFd listener, const control::SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, PanelCounts& counts,
                  sys::LineSink& console) {
    http::run_http_listener(std::move(listener), panel_service(control, token, allow_list, counts),
                            "[dartem-web]", console);
}

void serve_connection(sys::UniqueFd socket, control::SharedControl control,
                      std::optional<std::string> token, PanelCounts& counts) {
    // The temporary service lives until the call returns, which is as long as the reference to it
    // is used.
    http::serve_http_connection(std::move(socket), *panel_service(control, token, {}, counts));
}

}  // namespace dartem::webpanel
