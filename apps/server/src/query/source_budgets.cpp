/*
 * Limits replies per source at two levels, the address and its network, each with separate budgets
 * for requests with and without their challenge. Unchallenged requests in a source's name
 * therefore can't use up what its challenged ones may spend.
 */
#include "query/source_budgets.hpp"

namespace dartem::query {

SourceBudgets::SourceBudgets(std::size_t capacity)
    : addresses_(capacity, QUERY_UNCHALLENGED_PER_ADDRESS, QUERY_CHALLENGED_PER_ADDRESS),
      networks_(capacity, QUERY_UNCHALLENGED_PER_NETWORK, QUERY_CHALLENGED_PER_NETWORK) {}

bool SourceBudgets::take(const sys::IpAddress& ip, bool challenged, TimePoint now) {
    ReplyBudget& address = addresses_.of(sys::unmapped(ip)).of(challenged);
    ReplyBudget& network = networks_.of(sys::network_of(ip)).of(challenged);
    // Both are tested before either is charged, so a spent network costs the address nothing.
    if (!address.available(now) || !network.available(now)) return false;
    return address.take(now) && network.take(now);
}

SourceBudgets::Table::Table(std::size_t capacity, std::uint32_t unchallenged,
                            std::uint32_t challenged)
    : unchallenged_(unchallenged), challenged_(challenged), slots_(capacity == 0 ? 1 : capacity) {
    entries_.reserve(slots_.size());
}

SourceBudgets::Budgets& SourceBudgets::Table::of(const sys::IpAddress& key) {
    if (const auto found = entries_.find(key); found != entries_.end()) {
        return found->second.budgets;
    }
    const std::size_t slot = next_slot_;
    next_slot_ = (next_slot_ + 1) % slots_.size();
    // A known key returns above and never takes a second slot, so the owner's entry can go without
    // comparing slots. An evicted source starts again with new budgets.
    if (const auto& owner = slots_[slot]) entries_.erase(*owner);
    slots_[slot] = key;
    return entries_
        .emplace(key, Entry{Budgets{ReplyBudget(unchallenged_), ReplyBudget(challenged_)}, slot})
        .first->second.budgets;
}

}  // namespace dartem::query
