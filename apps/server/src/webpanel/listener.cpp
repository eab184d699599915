#include "webpanel/listener.hpp"

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "sys/system_error.hpp"
#include "sys/tcp_socket.hpp"
#include "sys/thread.hpp"
#include "webpanel/access_control.hpp"
#include "webpanel/http_request.hpp"
#include "webpanel/routes.hpp"

namespace dartem::web {

std::atomic<std::size_t> active_connections{0};

namespace {

// The whole reply to a client outside the allow-list.
constexpr std::string_view FORBIDDEN_REPLY =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden";

// Bounds every receive and send of an admitted connection, so a stalled client frees its slot.
constexpr std::chrono::milliseconds WEB_IO_TIMEOUT{5000};

// Gives the slot back however the connection ends, exceptions included.
struct SlotRelease {
    explicit SlotRelease(std::atomic<std::size_t>& slots) : connections(slots) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { connections.fetch_sub(1); }
    std::atomic<std::size_t>& connections;
};

void count_refusal(const HttpService& service, std::size_t index) {
    if (service.refused != nullptr) add((*service.refused)[index]);
}

// The label of a panel path: a route of the table, or "other" for anything a client made up.
std::size_t route_label(std::string_view path) {
    for (std::size_t i = 0; i + 1 < PANEL_ROUTES.size(); ++i) {
        if (PANEL_ROUTES[i] == path) return i;
    }
    return PANEL_ROUTES.size() - 1;
}

std::size_t status_label(std::string_view status) {
    const std::string_view code = status.substr(0, 3);
    for (std::size_t i = 0; i + 1 < PANEL_STATUSES.size(); ++i) {
        if (PANEL_STATUSES[i] == code) return i;
    }
    return PANEL_STATUSES.size() - 1;
}

}  // namespace

std::shared_ptr<const HttpService> panel_service(const SharedControl& control,
                                                 const std::optional<std::string>& token,
                                                 const std::vector<sys::IpAddress>& allow_list) {
    Metrics& metrics = control.metrics();
    return std::make_shared<const HttpService>(HttpService{
        [control, token, &metrics](const HttpRequest& request) {
            Reply reply = handle_request(request, control, token, ReportClock::now());
            add(metrics.panel_requests[route_label(request.path)][status_label(reply.status)]);
            return reply;
        },
        active_connections, MAX_WEB_CONNECTIONS, allow_list, &metrics.panel_refused});
}

void run_http_listener(sys::UniqueFd listener, std::shared_ptr<const HttpService> service,
                       std::string_view prefix, sys::LineSink& console) {
    while (true) {
        auto accepted = sys::accept_connection(listener.get());
        if (!accepted) continue;
        // Refused peers learn why even when the listener is full; nothing is read from them.
        if (!is_peer_allowed(service->allow_list, sys::peer_ip(accepted->get()))) {
            sys::send_all(accepted->get(), FORBIDDEN_REPLY);
            count_refusal(*service, index_in(PANEL_REFUSALS, "not_allowed"));
            continue;
        }
        if (service->connections.load() >= service->max_connections) {
            count_refusal(*service, index_in(PANEL_REFUSALS, "too_many_connections"));
            continue;
        }
        sys::set_io_timeouts(accepted->get(), WEB_IO_TIMEOUT);
        service->connections.fetch_add(1);

        // The thread body owns the socket; if the thread never starts, the socket closes with it.
        auto socket = std::make_shared<sys::UniqueFd>(std::move(*accepted));
        const auto failure = sys::start_detached_thread(
            "", [socket, service] { serve_http_connection(std::move(*socket), *service); });
        if (failure) {
            service->connections.fetch_sub(1);
            console.err(fmt::format("{} failed to spawn thread: {}", prefix,
                                    sys::system_error_text(failure->error_number)));
            return;
        }
    }
}

void serve_http_connection(sys::UniqueFd socket, const HttpService& service) {
    const SlotRelease slot(service.connections);
    // Declared after the slot, so the socket is closed before the slot is given back.
    const sys::UniqueFd connection = std::move(socket);
    try {
        const int fd = connection.get();
        // One deadline for the whole read, however many receives a Content-Length asks for, so
        // a trickling client holds its slot no longer than a silent one.
        const auto deadline = std::chrono::steady_clock::now() + WEB_IO_TIMEOUT;
        const auto receive = [fd, deadline](std::span<std::uint8_t> into) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::optional<std::size_t>();
            sys::set_receive_timeout(fd, left);
            return sys::receive_some(fd, into);
        };
        const auto request = read_request(receive);
        if (!request) return;
        write_response(fd, service.answer(*request));
    } catch (...) {
        // One failing request ends only its own connection; the socket closes on the way out.
    }
}

void run_listener(sys::UniqueFd listener, const SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, sys::LineSink& console) {
    run_http_listener(std::move(listener), panel_service(control, token, allow_list),
                      "[dartem-web]", console);
}

void serve_connection(sys::UniqueFd socket, SharedControl control,
                      std::optional<std::string> token) {
    serve_http_connection(std::move(socket), *panel_service(control, token, {}));
}

}  // namespace dartem::web
