/*
 * Keeps one entry per address in a map, beside a ring of slots that records the order of issue.
 * Lookups only read: an expired entry stays until its slot comes round again or its address gets a
 * new challenge.
 */
#include "query/challenge_table.hpp"

namespace dartem::query {

ChallengeTable::ChallengeTable(std::size_t capacity, Clock::duration lifetime)
    : lifetime_(lifetime), slots_(capacity == 0 ? 1 : capacity) {
    entries_.reserve(slots_.size());
}

std::optional<std::uint32_t> ChallengeTable::live_challenge(const sys::SocketAddress& from,
                                                            TimePoint now) const {
    const auto found = entries_.find(from);
    if (found == entries_.end() || now - found->second.issued >= lifetime_) return std::nullopt;
    return found->second.challenge;
}

void ChallengeTable::issue(const sys::SocketAddress& from, std::uint32_t challenge, TimePoint now) {
    const std::size_t slot = next_slot_;
    next_slot_ = (next_slot_ + 1) % slots_.size();
    // The slot's last owner leaves unless it has been given a newer slot since.
    if (const auto& owner = slots_[slot]) {
        const auto found = entries_.find(*owner);
        // An address issued twice is named by two slots, but its entry holds the newer. With two
        // slots, A taking 0 and then 1 leaves slot 0 stale; when B takes slot 0, A's entry must
        // stay.
        if (found != entries_.end() && found->second.slot == slot) entries_.erase(found);
    }
    slots_[slot] = from;
    entries_.insert_or_assign(from, Entry{challenge, now, slot});
}

}  // namespace dartem::query
