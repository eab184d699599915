#include "webpanel/web_panel.hpp"

#include <sys/socket.h>

#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sys/resolve.hpp"
#include "sys/system_error.hpp"
#include "sys/tcp_socket.hpp"
#include "sys/thread.hpp"
#include "webpanel/access_control.hpp"
#include "webpanel/listener.hpp"

namespace dartem::web {

namespace {

constexpr int LISTEN_BACKLOG = 128;

// Process-wide, each set once by the first start and read-only afterwards.
std::once_flag web_token_once;
WebToken web_token;
std::once_flag web_allow_list_once;
std::vector<sys::IpAddress> web_allow_list;

void listen_and_serve(const std::string& bind_address, const SharedControl& control,
                      const std::optional<std::string>& token, sys::LineSink& console) {
    auto resolved = sys::resolve_bind_address(bind_address, SOCK_STREAM);
    if (const auto* error = std::get_if<sys::ResolveError>(&resolved)) {
        console.err(fmt::format("[dartem-web] failed to bind {}: {}", bind_address, error->text));
        return;
    }
    auto listening =
        sys::listen_tcp(std::get<std::vector<sys::SocketAddress>>(resolved), LISTEN_BACKLOG);
    if (const auto* failure = std::get_if<sys::SystemError>(&listening)) {
        console.err(fmt::format("[dartem-web] failed to bind {}: {}", bind_address,
                                sys::system_error_text(failure->error_number)));
        return;
    }
    console.out(fmt::format("[dartem-web] test panel running at http://{}", bind_address));
    run_listener(std::get<sys::UniqueFd>(std::move(listening)), control, token, web_allow_list,
                 console);
}

}  // namespace

void start_web_panel(const PanelSettings& settings, SharedControl control, sys::LineSink& console) {
    std::call_once(web_token_once, [&] {
        web_token = load_web_token(settings.bind_address, settings.token);
        if (web_token.source == TokenSource::Generated) {
            console.out(fmt::format("[dartem-web] non-loopback bind requires Bearer token: {}",
                                    *web_token.value));
        }
    });
    // Without a secure random source the panel would be open on a public address: stay down.
    if (web_token.source == TokenSource::Unavailable) return;
    std::optional<std::string> token = web_token.value;

    std::call_once(web_allow_list_once,
                   [&] { web_allow_list = load_web_allow_list(settings.allow_ip); });
    if (!web_allow_list.empty()) {
        console.out(
            fmt::format("[dartem-web] restricted to IPs: {}", allow_list_text(web_allow_list)));
    }

    // A thread that cannot be created leaves the game without a panel, silently.
    sys::start_detached_thread(
        "dartem-webpanel",
        [bind_address = settings.bind_address, control = std::move(control),
         token = std::move(token),
         &console] { listen_and_serve(bind_address, control, token, console); },
        sys::SMALL_STACK_BYTES);
}

}  // namespace dartem::web
