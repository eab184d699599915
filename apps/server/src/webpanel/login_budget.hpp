// What a wrong token costs: failed logins counted per client address and per network, a lock-out
// past the budget, and the reports of how many failed from where, one per address and window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "control/clock.hpp"
#include "http/request.hpp"
#include "sys/socket_address.hpp"

namespace dartem::webpanel {

// Failed logins one address may have in a window before it is locked out. An operator who
// mistypes a token a few times is not held up; a guesser gets ten tries a minute.
inline constexpr std::uint32_t ADDRESS_FAILED_LOGINS = 10;
// Failed logins one network (an IPv4 /24, an IPv6 /64) may have in a window: three guessers' worth,
// so one guesser beside the operator does not lock the operator's address out with its own.
inline constexpr std::uint32_t NETWORK_FAILED_LOGINS = 30;
// A window starts at its first failed login.
inline constexpr std::chrono::seconds FAILED_LOGIN_WINDOW{60};
// How long every request under "/api/" from a locked-out address or network is refused, counted
// from the failed login that spent the budget.
inline constexpr std::chrono::seconds LOGIN_LOCKOUT{60};
// The addresses and networks held at once; past this the one to be forgotten soonest goes first
// (its window reported). About 100 bytes each: under a megabyte whatever the number of clients.
inline constexpr std::size_t MAX_BUDGET_ADDRESSES = 4096;
inline constexpr std::size_t MAX_BUDGET_NETWORKS = 1024;

// "N failed logins from A", for the console and the audit.
struct FailedLogins {
    sys::IpAddress address;
    std::uint32_t count = 0;
    friend bool operator==(const FailedLogins&, const FailedLogins&) = default;
};

// The address a request's failed logins count under: the one the connection set, the client's.
// Nothing when the connection could not tell.
std::optional<sys::IpAddress> client_address(const http::HttpRequest& request);

// Shared by a panel's connection threads for its life. Time is given as a value, and must not go
// back between calls.
class LoginBudget {
  public:
    // Whole seconds, at least 1, until `ip` may present a token again; nothing when neither it nor
    // its network is locked out.
    std::optional<std::chrono::seconds> locked_for(const sys::IpAddress& ip,
                                                   control::TimePoint now);
    // A token `ip` presented that was neither the panel's nor an account's, not counted while `ip`
    // is locked out. The one that spends the address's or the network's budget locks it out for
    // LOGIN_LOCKOUT.
    void count_failure(const sys::IpAddress& ip, control::TimePoint now);
    // What is to be reported by `now`, each address's window once: when it spends the address's
    // budget, else when it ends (or is forgotten for room) with failures in it.
    std::vector<FailedLogins> take_reports(control::TimePoint now);

    std::size_t addresses_held();
    std::size_t networks_held();

  private:
    struct Tally {
        sys::IpAddress key;
        control::TimePoint window_end;
        control::TimePoint locked_until;
        std::uint32_t failures = 0;
        bool reported = false;
    };
    // Ordered by when each tally is forgotten, the later of its window's end and its lock-out's:
    // a new window ends after every other, and so does a lock-out begun now.
    struct Table {
        std::list<Tally> tallies;
        std::unordered_map<sys::IpAddress, std::list<Tally>::iterator, sys::IpAddressHash> index;
    };

    // The later of the ends of `ip`'s and its network's lock-outs, or `now`; what has expired is
    // forgotten first.
    control::TimePoint locked_until(const sys::IpAddress& ip, control::TimePoint now);
    void forget_until(Table& table, control::TimePoint now, bool report);
    void forget(Table& table, std::list<Tally>::iterator tally, bool report);
    Tally& tally_of(Table& table, const sys::IpAddress& key, control::TimePoint now,
                    std::size_t bound, bool report);

    std::mutex mutex_;
    Table addresses_;
    Table networks_;
    std::vector<FailedLogins> reports_;
};

}  // namespace dartem::webpanel
