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

constexpr std::size_t MAX_WEB_CONNECTIONS = 32;

// The whole reply to a client outside the allow-list.
constexpr std::string_view FORBIDDEN_REPLY =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden";

// Bounds every receive and send of an admitted connection, so a stalled client frees its slot.
constexpr std::chrono::milliseconds WEB_IO_TIMEOUT{5000};

// Gives the slot back however the connection ends, exceptions included.
struct SlotRelease {
    SlotRelease() = default;
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { active_connections.fetch_sub(1); }
};

}  // namespace

void run_listener(sys::UniqueFd listener, const SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, sys::LineSink& console) {
    while (true) {
        auto accepted = sys::accept_connection(listener);
        if (!accepted) continue;
        // Refused peers learn why even when the panel is full; nothing is read from them.
        if (!is_peer_allowed(allow_list, sys::peer_ip(*accepted))) {
            sys::send_all(*accepted, FORBIDDEN_REPLY);
            continue;
        }
        if (active_connections.load() >= MAX_WEB_CONNECTIONS) continue;
        sys::set_io_timeouts(*accepted, WEB_IO_TIMEOUT);
        active_connections.fetch_add(1);

        // The thread body owns the socket; if the thread never starts, the socket closes with it.
        auto socket = std::make_shared<sys::UniqueFd>(std::move(*accepted));
        const auto failure = sys::start_detached_thread(
            "", [socket, control, token] { serve_connection(std::move(*socket), control, token); });
        if (failure) {
            active_connections.fetch_sub(1);
            console.err(fmt::format("[dartem-web] failed to spawn thread: {}",
                                    sys::system_error_text(failure->error_number)));
            return;
        }
    }
}

void serve_connection(sys::UniqueFd socket, SharedControl control,
                      std::optional<std::string> token) {
    const SlotRelease slot;
    // Declared after the slot, so the socket is closed before the slot is given back.
    const sys::UniqueFd connection = std::move(socket);
    try {
        // One deadline for the whole read, however many receives a Content-Length asks for, so
        // a trickling client holds its slot no longer than a silent one.
        const auto deadline = std::chrono::steady_clock::now() + WEB_IO_TIMEOUT;
        const auto receive = [&connection, deadline](std::span<std::uint8_t> into) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::optional<std::size_t>();
            sys::set_receive_timeout(connection, left);
            return sys::receive_some(connection, into);
        };
        const auto request = read_request(receive);
        if (!request) return;
        const Reply reply = handle_request(*request, control, token, ReportClock::now());
        write_response(connection, reply);
    } catch (...) {
        // One failing request ends only its own connection; the socket closes on the way out.
    }
}

}  // namespace dartem::web
