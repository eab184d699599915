#include "http/listener.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "sys/resolve.hpp"
#include "sys/system_error.hpp"
#include "sys/tcp_socket.hpp"
#include "sys/thread.hpp"

namespace dartem::http {

namespace {

// The whole reply to a client outside the allow-list.
constexpr std::string_view FORBIDDEN_REPLY =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 9\r\nConnection: close\r\n\r\nforbidden";

// Bounds every receive and send of an admitted connection, so a stalled client frees its slot.
constexpr std::chrono::milliseconds WEB_IO_TIMEOUT{5000};

// A failed accept (no descriptor left, for instance) fails again at once: wait before the next,
// longer each time, so the listener does not spin.
constexpr std::chrono::milliseconds FIRST_ACCEPT_BACKOFF{10};
constexpr std::chrono::milliseconds MAX_ACCEPT_BACKOFF{200};

// One line at most this often about connection threads that could not be started.
constexpr std::chrono::seconds SPAWN_FAILURE_LINE_INTERVAL{1};

// Closing a socket with unread bytes sends a reset, which can destroy the reply before the
// client has read it; those bytes are read and discarded first, within these bounds.
constexpr std::size_t DRAIN_LIMIT_BYTES = 2 * 1024 * 1024;
constexpr std::chrono::milliseconds DRAIN_TIME{1000};

// Gives the slot back however the connection ends, exceptions included.
struct SlotRelease {
    explicit SlotRelease(std::atomic<std::size_t>& slots) : connections(slots) {}
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { connections.fetch_sub(1); }
    std::atomic<std::size_t>& connections;
};

// Gives the address's slot back when the connection ends, or when its thread never starts.
class AddressSlotRelease {
  public:
    AddressSlotRelease(std::shared_ptr<AddressSlots> slots, std::optional<sys::IpAddress> ip)
        : slots_(std::move(slots)), ip_(ip) {}
    AddressSlotRelease(const AddressSlotRelease&) = delete;
    AddressSlotRelease& operator=(const AddressSlotRelease&) = delete;
    ~AddressSlotRelease() {
        if (ip_) slots_->give_back(*ip_);
    }

  private:
    std::shared_ptr<AddressSlots> slots_;
    std::optional<sys::IpAddress> ip_;
};

// Says that connection threads could not be started, once per interval at most.
class SpawnFailureLine {
  public:
    void report(sys::LineSink& console, std::string_view prefix, const sys::SystemError& failure) {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < SPAWN_FAILURE_LINE_INTERVAL) {
            ++suppressed_;
            return;
        }
        std::string line = fmt::format("{} failed to spawn thread: {}", prefix,
                                       sys::system_error_text(failure.error_number));
        if (suppressed_ > 0) line += fmt::format(" ({} more since the last line)", suppressed_);
        console.err(line);
        last_ = now;
        suppressed_ = 0;
    }

  private:
    std::optional<std::chrono::steady_clock::time_point> last_;
    std::size_t suppressed_ = 0;
};

// Reads and discards what the client still sends, after telling it that the reply is complete.
void drain_before_close(const sys::UniqueFd& connection) {
    sys::shutdown_sending(connection);
    const auto deadline = std::chrono::steady_clock::now() + DRAIN_TIME;
    std::array<std::uint8_t, 16384> discard{};
    std::size_t drained = 0;
    while (drained < DRAIN_LIMIT_BYTES) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        sys::set_receive_timeout(connection, left);
        const auto received = sys::receive_some(connection, discard);
        if (!received || *received == 0) return;
        drained += *received;
    }
}

void count_refusal(const HttpService& service, Refusal refusal) {
    if (service.refused != nullptr) {
        (*service.refused)[static_cast<std::size_t>(refusal)].fetch_add(1,
                                                                        std::memory_order_relaxed);
    }
}

}  // namespace

bool AddressSlots::take(const sys::IpAddress& ip) {
    const std::lock_guard lock(mutex_);
    std::size_t& count = counts_[ip];
    if (count >= limit_) return false;
    ++count;
    return true;
}

void AddressSlots::give_back(const sys::IpAddress& ip) {
    const std::lock_guard lock(mutex_);
    const auto entry = counts_.find(ip);
    if (entry == counts_.end()) return;
    if (--entry->second == 0) counts_.erase(entry);
}

std::optional<sys::UniqueFd> bind_listener(const std::string& bind_address, int backlog,
                                           std::string_view prefix, sys::LineSink& console) {
    auto resolved = sys::resolve_bind_address(bind_address, SOCK_STREAM);
    if (const auto* error = std::get_if<sys::ResolveError>(&resolved)) {
        console.err(fmt::format("{} failed to bind {}: {}", prefix, bind_address, error->text));
        return std::nullopt;
    }
    auto listening = sys::listen_tcp(std::get<std::vector<sys::SocketAddress>>(resolved), backlog);
    if (const auto* failure = std::get_if<sys::SystemError>(&listening)) {
        console.err(fmt::format("{} failed to bind {}: {}", prefix, bind_address,
                                sys::system_error_text(failure->error_number)));
        return std::nullopt;
    }
    return std::get<sys::UniqueFd>(std::move(listening));
}

void run_http_listener(sys::UniqueFd listener, std::shared_ptr<const HttpService> service,
                       std::string_view prefix, sys::LineSink& console) {
    std::chrono::milliseconds backoff{0};
    SpawnFailureLine spawn_failure_line;
    while (true) {
        auto accepted = sys::accept_connection(listener);
        if (!accepted) {
            backoff = backoff.count() == 0 ? FIRST_ACCEPT_BACKOFF
                                           : std::min(backoff * 2, MAX_ACCEPT_BACKOFF);
            std::this_thread::sleep_for(backoff);
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        const std::optional<sys::IpAddress> peer = sys::peer_ip(*accepted);
        // Refused peers learn why even when the listener is full; nothing is read from them.
        if (service->is_allowed && !service->is_allowed(peer)) {
            sys::send_all(*accepted, FORBIDDEN_REPLY);
            count_refusal(*service, Refusal::NotAllowed);
            continue;
        }
        // A full listener, or a client address at its own limit: closed without a byte.
        if (service->connections.load() >= service->max_connections ||
            (peer && !service->per_address->take(*peer))) {
            count_refusal(*service, Refusal::TooManyConnections);
            continue;
        }
        auto release = std::make_shared<AddressSlotRelease>(service->per_address, peer);
        sys::set_io_timeouts(*accepted, WEB_IO_TIMEOUT);
        service->connections.fetch_add(1);

        // The thread body owns the socket and both slots; if the thread never starts, the body is
        // destroyed at once: the socket closes and the address slot is given back with it.
        auto socket = std::make_shared<sys::UniqueFd>(std::move(*accepted));
        const auto failure = sys::start_detached_thread(
            "",
            [socket, service, release] {
                serve_http_connection(std::move(*socket), *service);
                (void)release;  // held, so the address slot outlives the connection
            },
            sys::SMALL_STACK_BYTES);
        if (failure) {
            service->connections.fetch_sub(1);
            spawn_failure_line.report(console, prefix, *failure);
        }
    }
}

void serve_http_connection(sys::UniqueFd socket, const HttpService& service) {
    const SlotRelease slot(service.connections);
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
        auto request = read_request(receive);
        if (!request) return;
        if (const auto peer = sys::peer_ip(connection)) request->peer = sys::to_text(*peer);
        write_response(connection, service.answer(*request));
        if (sys::has_unread_bytes(connection)) drain_before_close(connection);
    } catch (...) {
        // One failing request ends only its own connection; the socket closes on the way out.
    }
}

}  // namespace dartem::http
