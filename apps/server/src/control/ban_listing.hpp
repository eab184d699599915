// The ban list as the panel shows it. The game loop alone writes `ControlState::bans`; a ban or
// unban the panel accepts is listed from its request while it waits in the queue, so the panel's
// answers and its list follow a command at once, before the loop has carried it out. The loop
// keeps the same listing for the requests it takes until it publishes the list they led to.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "control/control_state.hpp"
#include "records/ip_address.hpp"

namespace dartem::control {

// The address a ban or unban request changes; nothing for other requests, and for a ban by
// target alone, which only the loop can resolve (the panel always names the address).
inline std::optional<records::IpAddress> ban_change_ip(const AdminRequest& request) {
    if (const auto* ban = std::get_if<BanRequest>(&request)) return ban->ip;
    if (const auto* unban = std::get_if<UnbanRequest>(&request)) return unban->ip;
    return std::nullopt;
}

// The list as it stands once the request is carried out: a ban replaces the entry of its address
// or joins the end, an unban removes its address; other requests change nothing.
inline void list_change(std::vector<BanEntry>& bans, const AdminRequest& request) {
    const auto ip = ban_change_ip(request);
    if (!ip) return;
    const auto listed =
        std::find_if(bans.begin(), bans.end(), [&](const BanEntry& ban) { return ban.ip == *ip; });
    const auto* ban = std::get_if<BanRequest>(&request);
    if (ban == nullptr) {
        if (listed != bans.end()) bans.erase(listed);
        return;
    }
    BanEntry entry{*ip, ban->name, ban->reason, std::nullopt, ban->by, ban->created, ban->by_role};
    if (ban->minutes) entry.expires = ban->given + std::chrono::minutes(*ban->minutes);
    if (listed != bans.end()) {
        *listed = std::move(entry);
    } else {
        bans.push_back(std::move(entry));
    }
}

// What the panel's list is made of, copied out under the lock so the list is made after unlocking.
struct BanListing {
    std::vector<BanEntry> published;
    std::vector<AdminRequest> queued;  // the queued bans and unbans, in queue order
};

inline BanListing copy_ban_listing(const ControlState& state) {
    BanListing listing{state.bans, {}};
    for (const AdminRequest& request : state.pending_requests) {
        if (ban_change_ip(request)) listing.queued.push_back(request);
    }
    return listing;
}

inline std::vector<BanEntry> listed_bans(BanListing listing) {
    for (const AdminRequest& request : listing.queued)
        list_change(listing.published, request);
    return std::move(listing.published);
}

// Whether the panel lists the address: as the last queued ban or unban of it leaves it, or else
// as the loop published it.
inline bool is_listed(const ControlState& state, const records::IpAddress& ip) {
    const auto& queued = state.pending_requests;
    for (auto request = queued.rbegin(); request != queued.rend(); ++request) {
        if (ban_change_ip(*request) == ip) return std::holds_alternative<BanRequest>(*request);
    }
    return std::any_of(state.bans.begin(), state.bans.end(),
                       [&](const BanEntry& ban) { return ban.ip == ip; });
}

// The address's ban as the panel lists it: the last queued ban of it, unless an unban follows, or
// else the loop's published one; nothing when it is not listed.
inline std::optional<BanEntry> listed_ban(const ControlState& state, const records::IpAddress& ip) {
    const auto& queued = state.pending_requests;
    for (auto request = queued.rbegin(); request != queued.rend(); ++request) {
        if (ban_change_ip(*request) != ip) continue;
        if (!std::holds_alternative<BanRequest>(*request)) return std::nullopt;
        std::vector<BanEntry> entry;
        list_change(entry, *request);
        return std::move(entry.front());
    }
    const auto published = std::find_if(state.bans.begin(), state.bans.end(),
                                        [&](const BanEntry& ban) { return ban.ip == ip; });
    if (published == state.bans.end()) return std::nullopt;
    return *published;
}

// How many addresses the panel lists, without copying the list: the published ones, less those a
// queued request names, plus those the last queued request of each leaves banned.
inline std::size_t listed_count(const ControlState& state) {
    // The last change of each address, found first from the back and kept by a stable sort.
    std::vector<std::pair<records::IpAddress, bool>> last;
    const auto& queued = state.pending_requests;
    for (auto request = queued.rbegin(); request != queued.rend(); ++request) {
        if (const auto ip = ban_change_ip(*request)) {
            last.emplace_back(*ip, std::holds_alternative<BanRequest>(*request));
        }
    }
    if (last.empty()) return state.bans.size();
    const auto by_address = [](const auto& left, const auto& right) {
        return left.first < right.first;
    };
    std::stable_sort(last.begin(), last.end(), by_address);
    last.erase(
        std::unique(last.begin(), last.end(),
                    [](const auto& left, const auto& right) { return left.first == right.first; }),
        last.end());
    std::size_t count = state.bans.size();
    for (const auto& [ip, banned] : last) {
        if (banned) ++count;
    }
    for (const BanEntry& ban : state.bans) {
        const std::pair<records::IpAddress, bool> key{ban.ip, false};
        if (std::binary_search(last.begin(), last.end(), key, by_address)) --count;
    }
    return count;
}

}  // namespace dartem::control
