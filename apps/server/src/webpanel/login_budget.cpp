/*
 * Counts each failed login in two tables, one keyed by the exact address and one by its network,
 * and locks a client out while either tally is locked. Both tables keep their list in the order
 * tallies expire, so expiry and eviction work from the front, and an index finds a tally by key.
 * Public methods take the mutex and the private helpers rely on it being held. Only address
 * tallies produce reports, which gather until take_reports collects them.
 */
#include "webpanel/login_budget.hpp"

#include <algorithm>
#include <utility>

namespace dartem::webpanel {

namespace {

// With a first failure at second 0 and the budget spent at second 20, the window ends at 60 but
// the lock-out at 80, so the tally stays until 80.
control::TimePoint forget_at(control::TimePoint window_end, control::TimePoint locked_until) {
    return std::max(window_end, locked_until);
}

// Rounded up, so a client that waits as long as told is let in.
std::chrono::seconds whole_seconds_until(control::TimePoint until, control::TimePoint now) {
    return std::max(std::chrono::ceil<std::chrono::seconds>(until - now), std::chrono::seconds(1));
}

}  // namespace

std::optional<sys::IpAddress> client_address(const http::HttpRequest& request) {
    return records::parse_ip(request.peer);
}

// A tally already reported at its lock-out is not reported again. The index entry goes first,
// because the key is read from the list node that the next erase destroys.
void LoginBudget::forget(Table& table, std::list<Tally>::iterator tally, bool report) {
    if (report && tally->failures > 0 && !tally->reported) {
        reports_.push_back({tally->key, tally->failures});
    }
    table.index.erase(tally->key);
    table.tallies.erase(tally);
}

void LoginBudget::forget_until(Table& table, control::TimePoint now, bool report) {
    while (!table.tallies.empty()) {
        const auto oldest = table.tallies.begin();
        // The list is in expiry order, so the first tally still running ends the scan; one that
        // expires exactly now is dropped.
        if (forget_at(oldest->window_end, oldest->locked_until) > now) break;
        forget(table, oldest, report);
    }
}

// Expired tallies must be forgotten before this call, or an old window would go on counting. The
// returned reference survives later list changes until its own tally is erased.
LoginBudget::Tally& LoginBudget::tally_of(Table& table, const sys::IpAddress& key,
                                          control::TimePoint now, std::size_t bound, bool report) {
    if (const auto held = table.index.find(key); held != table.index.end()) return *held->second;
    if (table.tallies.size() >= bound) forget(table, table.tallies.begin(), report);
    // A lock-out end equal to now means not locked.
    table.tallies.push_back(Tally{key, now + FAILED_LOGIN_WINDOW, now, 0, false});
    const auto added = std::prev(table.tallies.end());
    table.index.emplace(key, added);
    return *added;
}

// The caller holds the mutex. A result equal to `now` means no lock-out.
control::TimePoint LoginBudget::locked_until(const sys::IpAddress& ip, control::TimePoint now) {
    forget_until(addresses_, now, true);
    forget_until(networks_, now, false);
    control::TimePoint until = now;
    if (const auto held = addresses_.index.find(sys::unmapped(ip)); held != addresses_.index.end())
        until = std::max(until, held->second->locked_until);
    if (const auto held = networks_.index.find(sys::network_of(ip)); held != networks_.index.end())
        until = std::max(until, held->second->locked_until);
    return until;
}

std::optional<std::chrono::seconds> LoginBudget::locked_for(const sys::IpAddress& ip,
                                                            control::TimePoint now) {
    const std::lock_guard lock(mutex_);
    const control::TimePoint until = locked_until(ip, now);
    if (until <= now) return std::nullopt;
    return whole_seconds_until(until, now);
}

void LoginBudget::count_failure(const sys::IpAddress& ip, control::TimePoint now) {
    const std::lock_guard lock(mutex_);
    // A token that came while the client was locked out was never looked at: nothing to count.
    if (locked_until(ip, now) > now) return;
    struct Budget {
        Table& table;
        sys::IpAddress key;
        std::size_t bound;
        std::uint32_t failures;
        bool report;
    };
    for (const Budget& budget :
         {Budget{addresses_, sys::unmapped(ip), MAX_BUDGET_ADDRESSES, ADDRESS_FAILED_LOGINS, true},
          Budget{networks_, sys::network_of(ip), MAX_BUDGET_NETWORKS, NETWORK_FAILED_LOGINS,
                 false}}) {
        Tally& tally = tally_of(budget.table, budget.key, now, budget.bound, budget.report);
        // The failure that reaches the budget locks at once: for an address the ninth continues
        // here, the tenth goes on.
        if (++tally.failures < budget.failures) continue;
        tally.locked_until = now + LOGIN_LOCKOUT;
        if (budget.report) {
            reports_.push_back({tally.key, tally.failures});
            tally.reported = true;
        }
        // Forgotten last of all now: to the end of the order.
        const auto held = budget.table.index.at(budget.key);
        // Splicing relinks the node without invalidating iterators, so the index entry stays
        // correct.
        budget.table.tallies.splice(budget.table.tallies.end(), budget.table.tallies, held);
    }
}

std::vector<FailedLogins> LoginBudget::take_reports(control::TimePoint now) {
    const std::lock_guard lock(mutex_);
    // Expiring first puts windows that ended by `now` into this batch.
    forget_until(addresses_, now, true);
    forget_until(networks_, now, false);
    return std::exchange(reports_, {});
}

// Expired tallies not yet forgotten are counted too, as no time is given here.
std::size_t LoginBudget::addresses_held() {
    const std::lock_guard lock(mutex_);
    return addresses_.tallies.size();
}

std::size_t LoginBudget::networks_held() {
    const std::lock_guard lock(mutex_);
    return networks_.tallies.size();
}

}  // namespace dartem::webpanel
