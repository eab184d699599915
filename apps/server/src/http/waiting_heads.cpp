#include "http/waiting_heads.hpp"

#include <algorithm>

#include "sys/tcp_socket.hpp"

namespace dartem::http {

void WaitingHeads::Wait::receiving() {
    const std::lock_guard lock(heads_.mutex_);
    const auto entry = heads_.find(ticket_);
    if (entry != heads_.waiting_.end()) entry->taking = false;
}

bool WaitingHeads::Wait::take_bytes() {
    const std::lock_guard lock(heads_.mutex_);
    const auto entry = heads_.find(ticket_);
    if (entry == heads_.waiting_.end()) return true;
    if (entry->closed) return false;
    entry->taking = true;
    return true;
}

bool WaitingHeads::Wait::closed_for_newcomer() {
    const std::lock_guard lock(heads_.mutex_);
    const auto entry = heads_.find(ticket_);
    return entry != heads_.waiting_.end() && entry->closed;
}

WaitingHeads::Ticket WaitingHeads::enter(const sys::UniqueFd& socket) {
    const std::lock_guard lock(mutex_);
    waiting_.push_back({next_, &socket, false, false});
    return next_++;
}

void WaitingHeads::forget(Ticket ticket) {
    const std::lock_guard lock(mutex_);
    const auto entry = find(ticket);
    if (entry != waiting_.end()) waiting_.erase(entry);
}

bool WaitingHeads::close_oldest() {
    const std::lock_guard lock(mutex_);
    // Bytes its thread has not read yet may complete its head: passed over this time.
    const auto oldest = std::find_if(waiting_.begin(), waiting_.end(), [](const Entry& entry) {
        return !entry.closed && !entry.taking && !sys::has_unread_bytes(*entry.socket);
    });
    if (oldest == waiting_.end()) return false;
    sys::shutdown_receiving(*oldest->socket);
    oldest->closed = true;
    return true;
}

std::vector<WaitingHeads::Entry>::iterator WaitingHeads::find(Ticket ticket) {
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [ticket](const Entry& entry) { return entry.ticket == ticket; });
}

}  // namespace dartem::http
