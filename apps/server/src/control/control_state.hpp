// The one record the game loop and the web panel share, behind one mutex. Neither side keeps a
// reference into it after unlocking: whatever is needed later is copied out under the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "control/accounts.hpp"
#include "control/ban_quota.hpp"
#include "control/loop_heartbeat.hpp"
#include "control/metrics.hpp"
#include "control/restart.hpp"
#include "control/samples.hpp"
#include "dartem/net/message.hpp"
#include "records/ip_address.hpp"
#include "records/records.hpp"

namespace dartem::control {

inline constexpr std::uint8_t GHOST_PULSE_COUNT = 6;

struct GhostSettings {
    float offset_x = 4.0f;
    float offset_y = 4.0f;
    float offset_z = 0.0f;
    std::string anim_mode = "follow";
    std::uint64_t ped_hash = 0;                // 0: the player's own model
    std::optional<std::uint64_t> veh_hash;     // absent: the player's own; 0: on foot
    std::optional<std::uint32_t> weapon_hash;  // absent: the player's own
    std::optional<std::uint16_t> hp;           // absent: the player's own
    std::optional<std::uint8_t> veh_flags;     // absent: the player's own
    bool aim = false;
    bool ragdoll = false;
    // Pulse counters: each ghost state computed takes one step off a running counter.
    std::uint8_t jump = 0;
    std::uint8_t climb = 0;
    std::uint8_t reload = 0;
    std::uint8_t shoot = 0;
};

// One player as the web panel sees it: its entry in the player table and its last state as the
// wire carries it.
struct PlayerSnapshot {
    std::uint16_t id = 0;
    std::string name;
    std::string addr;
    records::IpAddress ip;  // addr's, as the server compares and lists it (unmapped)
    std::uint64_t rx_packets = 0;
    net::PlayerState state = no_state_yet();
    std::uint64_t connected_secs = 0;  // since the join
    float rx_rate = 0.0f;              // states per second over the last few seconds

    // Before the first state arrives: on foot (seat -128) with full health.
    static net::PlayerState no_state_yet() {
        net::PlayerState state;
        state.seat = -128;
        state.hp = 200;
        return state;
    }
    std::chrono::steady_clock::time_point joined;  // on the game loop's clock
};

struct WorldRequest {
    std::uint32_t weather_hash = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
};

struct ActionRequest {
    std::string action;
    std::uint16_t target_id = 0;  // 0: every player
};

struct ImpactRequest {
    std::int32_t damage = 0;
    std::uint32_t weapon = 0;
    std::int32_t bone = -1;
    std::uint16_t target_id = 0;  // 0: every player
};

struct ChatRequest {
    std::string text;
    std::uint16_t target_id = 0;  // 0: every player
};

struct KickRequest {
    std::uint16_t target_id = 0;
    std::string reason{};  // sent to the player first as a server chat line, unless blank
};

// Refuses joins from an IP address, then removes its players with the reason: the address of
// the player `target_id`, or `ip` for one who has left.
struct BanRequest {
    std::uint16_t target_id = 0;           // 0: by address alone
    std::optional<std::uint32_t> minutes;  // absent: permanent
    std::string reason;
    std::optional<records::IpAddress> ip{};  // absent: the target's (the panel always names it)
    std::string name{};                      // the banned player's, as the panel saw it
    std::string by{};                        // who gave the ban
    std::int64_t created = 0;                // Unix seconds
    std::chrono::steady_clock::time_point given{};  // when the panel took it: the end it lists
    Role by_role = Role::Admin;                     // the giver's, for the bans given over it
};

struct UnbanRequest {
    records::IpAddress ip;
};

// A server chat line "Ostrzeżenie: reason" to one player, kept in the records.
struct WarnRequest {
    std::uint16_t target_id = 0;
    std::string reason;
    std::string by;
    std::int64_t created = 0;  // Unix seconds
};

// A note on a player of the history, by name and address; only kept in the records.
struct NoteRequest {
    std::string name;
    records::IpAddress ip;
    std::string text;
    std::string by;
    std::int64_t created = 0;  // Unix seconds
};

// An announcement added or changed; listed by the panel at once, sent by the loop at its
// interval and kept in the records.
struct AnnounceRequest {
    records::AnnouncementRecord announcement;
};

struct UnannounceRequest {
    std::uint64_t id = 0;
};

// An address a private server admits from now on, with its note.
struct AllowRequest {
    records::IpAddress ip;
    records::AllowedPlayerRecord player;  // its row, the address as text
};

struct DisallowRequest {
    records::IpAddress ip;
};

// The alternatives' order is the request kinds' tag order.
using AdminRequest =
    std::variant<WorldRequest, ActionRequest, ImpactRequest, ChatRequest, KickRequest, BanRequest,
                 UnbanRequest, WarnRequest, NoteRequest, AnnounceRequest, UnannounceRequest,
                 AllowRequest, DisallowRequest>;

// One ban as the panel lists it: its address as a value and its end on the loop's clock, for the
// time left (the stored row, records::BanRecord, has them as text and in Unix seconds).
struct BanEntry {
    records::IpAddress ip;
    std::string name;
    std::string reason;
    std::optional<std::chrono::steady_clock::time_point> expires;  // absent: never
    std::string by{};
    std::int64_t created = 0;  // Unix seconds
    // The giver's role, which a ban over this one must reach. Only a ban given since the start is
    // known to be a moderator's: the stored rows do not keep the role, so a ban read from the
    // records counts as an admin's, and a moderator gives no ban over it.
    Role by_role = Role::Admin;
};

// The last this many events and audit entries are held for the panel.
inline constexpr std::size_t EVENT_RING_SIZE = 1000;
inline constexpr std::size_t AUDIT_RING_SIZE = 1000;

// Searches the records' history (name or address contains the text) at a Unix time; set once at
// start. It reads the database, so it is called after the control-state lock is released.
using FindPlayers = std::function<std::optional<std::vector<records::PlayerRecord>>(
    std::string_view, std::int64_t)>;

struct ControlState {
    GhostSettings ghost;
    std::string bind_addr;
    std::vector<PlayerSnapshot> players;
    std::vector<AdminRequest> pending_requests;  // first in, first out
    std::uint32_t world_weather = 0;
    bool mirror = false;
    std::uint8_t world_hour = 12;
    std::uint8_t world_minute = 0;
    std::chrono::steady_clock::time_point started;  // the process start, for the uptime
    std::vector<BanEntry> bans;                     // the loop's alone: see ban_listing.hpp
    std::optional<net::Vec3> ghost_pos;             // the last ghost state's, in mirror mode
    SampleRing samples;                             // the last hour, one every 10 s
    std::uint32_t player_slots = 0;                 // players admitted at most, from start-up
    std::deque<records::EventRecord> events;        // the loop's, oldest first
    std::deque<records::AuditRecord> audit;         // the panel's, oldest first
    std::uint64_t next_audit_seq = 1;
    std::vector<records::AuditRecord> audit_unstored;  // for the loop to hand to the store
    // The refusals whose identical repeats are counted into them, each for its fold interval
    // (webpanel/audit.cpp).
    std::vector<records::AuditRecord> audit_folds;
    FindPlayers find_players;  // none: no history to search
    BanQuota ban_quota;        // the moderators' bans of the last hour; its limit set once at start
    // The panel's lists, changed by its commands at once and by a fleet's read at a periodic run;
    // the loop holds its own copies, changed by the requests the commands queue.
    std::vector<records::AnnouncementRecord> announcements;     // by number
    std::vector<records::AllowedPlayerRecord> allowed_players;  // by address
    bool private_server = false;                                // DARTEM_PRIVATE, from start-up
    RestartState restart;  // the daily times, the asked restart and the skipped ones
};

// A shared handle; copies share the same record. The only access to the record is `with_lock`, so
// every read and write happens under the mutex and the lock's extent is visible at the call site.
// The loop's heartbeat, the metrics and the panel's accounts sit beside the record, outside the
// lock.
class SharedControl {
  public:
    explicit SharedControl(ControlState initial)
        : shared_(std::make_shared<Shared>(std::move(initial))) {}

    template <class Function>
    decltype(auto) with_lock(Function&& function) const {
        const std::lock_guard<std::mutex> guard(shared_->mutex);
        return std::forward<Function>(function)(shared_->state);
    }

    LoopHeartbeat& heartbeat() const { return shared_->heartbeat; }
    // Lock-free, like the heartbeat: counted by the loop, the console writer and the
    // store thread, read by the metrics listener.
    Metrics& metrics() const { return shared_->metrics; }
    // Outside the lock too: the store thread publishes them, the panel looks tokens up.
    PublishedAccounts& accounts() const { return shared_->accounts; }
    // The store thread's count of kept records not yet written, which a command that makes one
    // holds to MAX_KEPT_WRITES_WAITING (control/limits.hpp) under the lock.
    std::atomic<std::uint64_t>& kept_writes_waiting() const { return shared_->kept_writes_waiting; }

  private:
    struct Shared {
        // The slot count is published with the record, so no listener can report it as 0.
        explicit Shared(ControlState initial) : state(std::move(initial)) {
            metrics.player_slots.store(state.player_slots, std::memory_order_relaxed);
        }
        std::mutex mutex;
        ControlState state;
        LoopHeartbeat heartbeat;
        Metrics metrics;
        PublishedAccounts accounts;
        std::atomic<std::uint64_t> kept_writes_waiting{0};
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace dartem::control
