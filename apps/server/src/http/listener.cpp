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
    AddressSlotRelease(std::shared_ptr<HttpListener> listener, std::optional<sys::IpAddress> ip)
        : listener_(std::move(listener)), ip_(ip) {}
    AddressSlotRelease(const AddressSlotRelease&) = delete;
    AddressSlotRelease& operator=(const AddressSlotRelease&) = delete;
    ~AddressSlotRelease() {
        if (ip_) listener_->per_address.give_back(*ip_);
    }

  private:
    std::shared_ptr<HttpListener> listener_;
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

// The slot kept for one kind of request. Its holder may be a health check or a client that
// never sends a byte; a newcomer ends the wait of the holder before it, so an idle client cannot
// keep the slot from a health check, which sends its request as soon as it connects.
class KeptSlot {
  public:
    // False when the slot's threads are all still busy. `socket` must stay open until leave();
    // only the listener's thread enters.
    bool enter(const sys::UniqueFd* socket) {
        const std::lock_guard lock(mutex_);
        if (threads_ >= KEPT_SLOT_THREADS) return false;
        // Bytes that have come are still read; a holder waiting for its first ones reads the end.
        if (waiting_ != nullptr) sys::shutdown_receiving(*waiting_);
        waiting_ = socket;
        ++threads_;
        return true;
    }
    // The holder's request has been read: it is no longer waiting.
    void read(const sys::UniqueFd* socket) {
        const std::lock_guard lock(mutex_);
        if (waiting_ == socket) waiting_ = nullptr;
    }
    void leave(const sys::UniqueFd* socket) {
        const std::lock_guard lock(mutex_);
        if (waiting_ == socket) waiting_ = nullptr;
        --threads_;
    }

  private:
    // One waiting for its request and one answering, or one ending while the next waits.
    static constexpr std::size_t KEPT_SLOT_THREADS = 2;
    std::mutex mutex_;
    const sys::UniqueFd* waiting_ = nullptr;
    std::size_t threads_ = 0;
};

// Leaves the kept slot however the connection ends, or when its thread never starts; always
// before the socket closes, so the slot never names a closed socket.
class KeptSlotRelease {
  public:
    KeptSlotRelease(std::shared_ptr<KeptSlot> slot, const sys::UniqueFd* socket)
        : slot_(std::move(slot)), socket_(socket) {}
    KeptSlotRelease(const KeptSlotRelease&) = delete;
    KeptSlotRelease& operator=(const KeptSlotRelease&) = delete;
    ~KeptSlotRelease() { give_back(); }
    void give_back() {
        if (slot_) slot_->leave(socket_);
        slot_.reset();
    }
    KeptSlot* slot() const { return slot_.get(); }

  private:
    std::shared_ptr<KeptSlot> slot_;
    const sys::UniqueFd* socket_;
};

void count_refusal(const HttpService& service, Refusal refusal) {
    if (service.refused != nullptr) {
        (*service.refused)[static_cast<std::size_t>(refusal)].fetch_add(1,
                                                                        std::memory_order_relaxed);
    }
}

// Gives back the slot a trusted proxy's client took when its head came.
class ClientSlotRelease {
  public:
    ClientSlotRelease(AddressSlots& slots, const sys::IpAddress& client)
        : slots_(slots), client_(client) {}
    ClientSlotRelease(const ClientSlotRelease&) = delete;
    ClientSlotRelease& operator=(const ClientSlotRelease&) = delete;
    ~ClientSlotRelease() { slots_.give_back(client_); }

  private:
    AddressSlots& slots_;
    sys::IpAddress client_;
};

// Read the request within the deadline, reply, drain, and let the caller close. In the kept
// slot (`kept` given) only the requests it is kept for are answered; an admitted connection
// (`wait` given) closed for a newcomer before its head came is closed unanswered. A trusted
// proxy's client meets here the allow-list and the per-address limits its proxy skipped at accept.
void serve(const sys::UniqueFd& connection, HttpListener& listener, KeptSlot* kept,
           WaitingHeads::Wait* wait) {
    const HttpService& service = listener.service;
    try {
        // One deadline for the whole read, however many receives a Content-Length asks for, so
        // a trickling client holds its slot no longer than a silent one.
        // Before the first bytes a shorter one, so idle connections cannot keep the slots.
        const auto opened = std::chrono::steady_clock::now();
        const auto deadline = opened + WEB_IO_TIMEOUT;
        bool silent = true;
        bool head_seen = false;
        const auto receive = [&](std::span<std::uint8_t> into) {
            const auto until = silent ? opened + FIRST_BYTES_TIMEOUT : deadline;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::optional<std::size_t>();
            sys::set_receive_timeout(connection, left);
            // While it may be closed for a newcomer, bytes are waited for before they are taken,
            // so it is never closed with a head taken and not yet looked at.
            if (wait != nullptr && !head_seen) {
                wait->receiving();
                const auto come = sys::wait_for_bytes(connection);
                if (!come || *come == 0) return come;
                if (!wait->take_bytes()) return std::optional<std::size_t>(0);
            }
            const auto received = sys::receive_some(connection, into);
            if (received && *received > 0) silent = false;
            return received;
        };
        // A trusted proxy's client is known once its head has come, and from then on holds a
        // slot of its own address, as it would have from its accept had it come directly.
        const auto peer = sys::peer_ip(connection);
        const bool proxied = peer && is_trusted_proxy(service.trusted_proxies, *peer);
        std::optional<sys::IpAddress> client = proxied ? std::nullopt : peer;
        std::optional<ClientSlotRelease> client_slot;
        bool client_at_limit = false;
        ReadOutcome outcome = read_request(receive, [&](const std::optional<HttpRequest>& head) {
            head_seen = true;
            if (wait != nullptr) wait->head_came();
            if (!proxied || !head) return;
            client = client_address(*peer, service.trusted_proxies, *head);
            if (!client || kept != nullptr) return;
            if (!listener.per_address.take(*client)) {
                client_at_limit = true;
                sys::shutdown_receiving(connection);
                return;
            }
            client_slot.emplace(listener.per_address, *client);
        });
        if (kept != nullptr) kept->read(&connection);
        // What came before its close is no request: a part of a head at most.
        if (wait != nullptr && wait->closed_for_newcomer()) {
            count_refusal(service, Refusal::ClosedForNewcomer);
            return;
        }
        if (client_at_limit) {
            count_refusal(service, Refusal::TooManyConnections);
            return;
        }
        if (std::holds_alternative<NoRequest>(outcome)) return;
        std::string_view path;
        Reply reply;
        if (auto* request = std::get_if<HttpRequest>(&outcome)) {
            if (kept != nullptr && !service.kept_slot_for(*request)) return;
            path = request->path;
            if (proxied && !client) {
                // Fail closed: taken as the proxy's own, the address would pass for every client
                // behind it, and a proxy on loopback would let everyone in as loopback.
                reply = bad_request_reply();
            } else if (proxied && service.is_allowed && !service.is_allowed(client)) {
                sys::send_all(connection, FORBIDDEN_REPLY);
                count_refusal(service, Refusal::NotAllowed);
                if (sys::has_unread_bytes(connection)) drain_before_close(connection);
                return;
            } else {
                if (client) request->peer = sys::to_text(*client);
                reply = service.answer(*request);
            }
        } else {
            if (kept != nullptr) return;
            path = std::get<BadRequest>(outcome).path;
            reply = bad_request_reply();
        }
        // Counted before it is written, so a client that has its reply finds it counted.
        if (service.on_reply) service.on_reply(path, reply);
        write_response(connection, reply);
        if (sys::has_unread_bytes(connection)) drain_before_close(connection);
    } catch (...) {
        // One failing request ends only its own connection; the socket closes on the way out.
    }
}

// A full listener closes its oldest connection still waiting for its head, for a newcomer to
// take its place. The closed one's thread ends at once, yet may not have ended before the next
// newcomer comes: at most as many such threads as the listener admits, so a flood of newcomers
// cannot pile threads up.
bool make_room(HttpListener& listener) {
    return listener.connections.load() < 2 * listener.service.max_connections &&
           listener.waiting.close_oldest();
}

}  // namespace

bool AddressSlots::take(const sys::IpAddress& ip) {
    const sys::IpAddress address = sys::unmapped(ip);
    const sys::IpAddress network = sys::network_of(address);
    const std::lock_guard lock(mutex_);
    std::size_t& by_address = addresses_[address];
    std::size_t& by_network = networks_[network];
    if (by_address >= per_address_ || by_network >= per_network_) {
        if (by_address == 0) addresses_.erase(address);
        if (by_network == 0) networks_.erase(network);
        return false;
    }
    ++by_address;
    ++by_network;
    return true;
}

void AddressSlots::give_back(const sys::IpAddress& ip) {
    const sys::IpAddress address = sys::unmapped(ip);
    const std::lock_guard lock(mutex_);
    const auto release = [](auto& counts, const sys::IpAddress& key) {
        const auto entry = counts.find(key);
        if (entry == counts.end()) return;
        if (--entry->second == 0) counts.erase(entry);
    };
    release(addresses_, address);
    release(networks_, sys::network_of(address));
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

void run_http_listener(sys::UniqueFd socket, std::shared_ptr<HttpListener> listener,
                       std::string_view prefix, sys::LineSink& console) {
    const HttpService& service = listener->service;
    std::chrono::milliseconds backoff{0};
    SpawnFailureLine spawn_failure_line;
    const auto kept_slot = std::make_shared<KeptSlot>();
    while (true) {
        auto accepted = sys::accept_connection(socket);
        if (!accepted) {
            backoff = backoff.count() == 0 ? FIRST_ACCEPT_BACKOFF
                                           : std::min(backoff * 2, MAX_ACCEPT_BACKOFF);
            std::this_thread::sleep_for(backoff);
            continue;
        }
        backoff = std::chrono::milliseconds(0);
        const std::optional<sys::IpAddress> peer = sys::peer_ip(*accepted);
        // A trusted proxy's clients are known only once their heads are read; the proxy itself
        // takes no slot of an address, or one client would hold all of them for everyone.
        const bool proxied = peer && is_trusted_proxy(service.trusted_proxies, *peer);
        // Refused peers learn why even when the listener is full; nothing is read from them.
        if (!proxied && service.is_allowed && !service.is_allowed(peer)) {
            sys::send_all(*accepted, FORBIDDEN_REPLY);
            count_refusal(service, Refusal::NotAllowed);
            continue;
        }
        // A client address at its own limit, or a full listener with no room to make: closed
        // without a byte, unless the kept slot is free.
        bool admitted = false;
        const std::optional<sys::IpAddress> slot_of = proxied ? std::nullopt : peer;
        if (!slot_of || listener->per_address.take(*slot_of)) {
            admitted =
                listener->connections.load() < service.max_connections || make_room(*listener);
            if (!admitted && slot_of) listener->per_address.give_back(*slot_of);
        }
        // The socket stays where it is for the kept slot and the waiting heads, which may end its
        // wait from here.
        auto connection = std::make_shared<sys::UniqueFd>(std::move(*accepted));
        if (!admitted && !(service.kept_slot_for && kept_slot->enter(connection.get()))) {
            count_refusal(service, Refusal::TooManyConnections);
            continue;
        }
        auto release = std::make_shared<AddressSlotRelease>(
            listener, admitted ? slot_of : std::optional<sys::IpAddress>());
        auto kept_release =
            std::make_shared<KeptSlotRelease>(admitted ? nullptr : kept_slot, connection.get());
        sys::set_io_timeouts(*connection, WEB_IO_TIMEOUT);
        if (admitted) listener->connections.fetch_add(1);
        const WaitingHeads::Ticket ticket = admitted ? listener->waiting.enter(*connection) : 0;

        // The thread body owns the socket and the slots, and shares the listener; if the thread
        // never starts, the body is destroyed at once: the socket closes and the slots are given
        // back with it.
        const auto failure = sys::start_detached_thread(
            "",
            [connection, listener, release, kept_release, admitted, ticket] {
                if (admitted) {
                    serve_http_connection(*connection, *listener, ticket);
                } else {
                    serve(*connection, *listener, kept_release->slot(), nullptr);
                    // Before the close: a health check that sees it may come straight back.
                    kept_release->give_back();
                }
                (void)release;  // held, so the address slot outlives the connection
            },
            sys::SMALL_STACK_BYTES);
        if (failure) {
            if (admitted) {
                listener->connections.fetch_sub(1);
                listener->waiting.forget(ticket);
            }
            spawn_failure_line.report(console, prefix, *failure);
        }
    }
}

void serve_http_connection(sys::UniqueFd& socket, HttpListener& listener,
                           WaitingHeads::Ticket ticket) {
    const SlotRelease slot(listener.connections);
    {
        WaitingHeads::Wait wait(listener.waiting, ticket);
        serve(socket, listener, nullptr, &wait);
    }
    // After the wait has ended, so the listener never names a closed socket, and before the slot
    // is given back.
    socket.reset();
}

}  // namespace dartem::http
