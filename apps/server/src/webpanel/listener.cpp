#include "webpanel/listener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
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
// The admin page needs two at once; one address holding more would lock every other client out.
constexpr std::size_t MAX_CONNECTIONS_PER_ADDRESS = 8;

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
    SlotRelease() = default;
    SlotRelease(const SlotRelease&) = delete;
    SlotRelease& operator=(const SlotRelease&) = delete;
    ~SlotRelease() { active_connections.fetch_sub(1); }
};

// Open connections per client address: taken by the listener, given back by the connection.
class AddressSlots {
  public:
    bool take(const sys::IpAddress& ip) {
        const std::lock_guard lock(mutex_);
        std::size_t& count = counts_[ip];
        if (count >= MAX_CONNECTIONS_PER_ADDRESS) return false;
        ++count;
        return true;
    }

    void give_back(const sys::IpAddress& ip) {
        const std::lock_guard lock(mutex_);
        const auto entry = counts_.find(ip);
        if (entry == counts_.end()) return;
        if (--entry->second == 0) counts_.erase(entry);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<sys::IpAddress, std::size_t, sys::IpAddressHash> counts_;
};

AddressSlots address_slots;

// Gives the address's slot back when the connection ends, or when its thread never starts.
class AddressSlotRelease {
  public:
    explicit AddressSlotRelease(std::optional<sys::IpAddress> ip) : ip_(ip) {}
    AddressSlotRelease(AddressSlotRelease&& other) noexcept : ip_(std::exchange(other.ip_, {})) {}
    AddressSlotRelease(const AddressSlotRelease&) = delete;
    AddressSlotRelease& operator=(const AddressSlotRelease&) = delete;
    AddressSlotRelease& operator=(AddressSlotRelease&&) = delete;
    ~AddressSlotRelease() {
        if (ip_) address_slots.give_back(*ip_);
    }

  private:
    std::optional<sys::IpAddress> ip_;
};

// Says that connection threads could not be started, once per interval at most.
class SpawnFailureLine {
  public:
    void report(sys::LineSink& console, const sys::SystemError& failure) {
        const auto now = std::chrono::steady_clock::now();
        if (last_ && now - *last_ < SPAWN_FAILURE_LINE_INTERVAL) {
            ++suppressed_;
            return;
        }
        std::string line = fmt::format("[dartem-web] failed to spawn thread: {}",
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

}  // namespace

void run_listener(sys::UniqueFd listener, const SharedControl& control,
                  const std::optional<std::string>& token,
                  const std::vector<sys::IpAddress>& allow_list, sys::LineSink& console) {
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
        // Refused peers learn why even when the panel is full; nothing is read from them.
        if (!is_peer_allowed(allow_list, peer)) {
            sys::send_all(*accepted, FORBIDDEN_REPLY);
            continue;
        }
        // A full panel, or a client address at its own limit: closed without a byte.
        if (active_connections.load() >= MAX_WEB_CONNECTIONS) continue;
        if (peer && !address_slots.take(*peer)) continue;
        AddressSlotRelease address_slot(peer);
        sys::set_io_timeouts(*accepted, WEB_IO_TIMEOUT);
        active_connections.fetch_add(1);

        // The thread body owns the socket and both slots; if the thread never starts, the body is
        // destroyed at once: the socket closes and the address slot is given back with it.
        auto socket = std::make_shared<sys::UniqueFd>(std::move(*accepted));
        auto release = std::make_shared<AddressSlotRelease>(std::move(address_slot));
        const auto failure = sys::start_detached_thread(
            "",
            [socket, release, control, token] {
                serve_connection(std::move(*socket), control, token);
                (void)release;  // held, so the address slot outlives the connection
            },
            sys::SMALL_STACK_BYTES);
        if (failure) {
            active_connections.fetch_sub(1);
            spawn_failure_line.report(console, *failure);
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
        if (sys::has_unread_bytes(connection)) drain_before_close(connection);
    } catch (...) {
        // One failing request ends only its own connection; the socket closes on the way out.
    }
}

}  // namespace dartem::web
