#include "game/periodic.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "control/ban_listing.hpp"
#include "game/announcements.hpp"
#include "game/ban_inbox.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/restart.hpp"
#include "game/warnings.hpp"

namespace dartem::game {

namespace {

std::uint8_t world_level(const PlayerTable& players) {
    std::uint8_t level = 0;
    for (const auto& [address, player] : players) {
        if (player.state) level = std::max(level, player.state->level);
    }
    return std::min(level, MAX_WORLD_LEVEL);
}

void broadcast_world(Game& game, TimePoint tick) {
    if (game.players.empty() || std::chrono::duration_cast<std::chrono::seconds>(
                                    tick - game.world_broadcast_timer) < WORLD_BROADCAST_INTERVAL) {
        return;
    }
    game.world_broadcast_timer = tick;
    send_to_everybody(game, net::WorldState{game.world.hour, game.world.minute,
                                            game.world.weather_hash, world_level(game.players)});
}

control::PlayerSnapshot snapshot_of(const sys::SocketAddress& address, Player& player,
                                    TimePoint tick) {
    player.rate.sample(tick, player.rx_packets);
    control::PlayerSnapshot snapshot;
    snapshot.id = player.id;
    snapshot.name = player.name;
    snapshot.addr = sys::to_text(address);
    snapshot.ip = address.ip();
    snapshot.rx_packets = player.rx_packets;
    if (player.state) snapshot.state = *player.state;
    snapshot.joined = player.joined;
    snapshot.connected_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(tick - player.joined).count());
    snapshot.rx_rate = player.rate.per_second();
    return snapshot;
}

// Built before the lock is taken, so the lock covers only the move into the control state.
std::optional<std::vector<control::PlayerSnapshot>> due_snapshot(Game& game, TimePoint tick) {
    if (tick - game.snapshot_timer < SNAPSHOT_INTERVAL) return std::nullopt;
    game.snapshot_timer = tick;
    std::vector<control::PlayerSnapshot> players;
    players.reserve(game.players.size());
    for (auto& [address, player] : game.players) {
        players.push_back(snapshot_of(address, player, tick));
    }
    return players;
}

// The world as it will stand once the taken requests are carried out: the control state shows
// that at once, so a partial world command queued right after this run completes from the values
// it really follows instead of undoing a request just taken.
World world_after(World world, const std::vector<control::AdminRequest>& requests) {
    for (const control::AdminRequest& request : requests) {
        if (const auto* change = std::get_if<control::WorldRequest>(&request)) {
            world = World{change->hour, change->minute, change->weather_hash};
        }
    }
    return world;
}

// The panel lists a queued ban or unban from its request (control/ban_listing.hpp), so it shows
// one the moment it accepts it. A run that takes such requests lists them the same way in the
// published list, and a list it has ready waits for the next run, which holds what they did.
bool changes_bans(const std::vector<control::AdminRequest>& requests) {
    return std::any_of(requests.begin(), requests.end(), [](const control::AdminRequest& request) {
        return std::holds_alternative<control::BanRequest>(request) ||
               std::holds_alternative<control::UnbanRequest>(request);
    });
}

// The ban list as the panel is to see it, when it changed since the last publication: a read of
// a shared database comes with it built.
std::optional<std::vector<control::BanEntry>> due_bans(Game& game, TimePoint tick) {
    drop_expired(game.bans, tick);
    auto refreshed = std::exchange(game.refreshed_bans, std::nullopt);
    if (!game.bans.changed) return refreshed;
    game.bans.changed = false;
    if (refreshed) retire_published(game, std::move(*refreshed));
    return published_bans(game.bans);
}

// A change to the announcements or the allowed players, which a fleet's read taken in the same
// run would undo: that read waits for the next, which holds it.
bool changes_lists(const std::vector<control::AdminRequest>& requests) {
    return std::any_of(requests.begin(), requests.end(), [](const control::AdminRequest& request) {
        return std::holds_alternative<control::AnnounceRequest>(request) ||
               std::holds_alternative<control::UnannounceRequest>(request) ||
               std::holds_alternative<control::AllowRequest>(request) ||
               std::holds_alternative<control::DisallowRequest>(request);
    });
}

void keep_list_write(Game& game, store::Write write) {
    if (game.records == nullptr) return;
    game.records->submit(std::move(write));
    ++game.list_writes_submitted;
}

struct RequestRunner {
    Game& game;
    TimePoint tick;

    void operator()(const control::WorldRequest& request) const {
        game.world = World{request.hour, request.minute, request.weather_hash};
        note_event(
            game, tick, "world", 0, {}, {},
            fmt::format("{:02}:{:02} 0x{:x}", request.hour, request.minute, request.weather_hash));
        send_to_everybody(game,
                          net::WorldState{request.hour, request.minute, request.weather_hash, 0});
    }
    void operator()(const control::ActionRequest& request) const {
        send_to_target(game, request.target_id, net::Action{request.target_id, request.action});
    }
    void operator()(const control::ImpactRequest& request) const {
        send_to_target(
            game, request.target_id,
            net::Impact{request.target_id, request.damage, request.weapon, request.bone});
    }
    void operator()(const control::ChatRequest& request) const {
        note_event(game, tick, "chat", 0, "SERVER", {}, request.text);
        send_to_target(game, request.target_id, net::Chat{0, "SERVER", request.text});
    }
    void operator()(const control::KickRequest& request) const {
        kick_player(game, request.target_id, tick, request.reason);
    }
    void operator()(const control::BanRequest& request) const { ban_player(game, request, tick); }
    void operator()(const control::UnbanRequest& request) const {
        unban_ip(game, request.ip, tick);
    }
    void operator()(const control::WarnRequest& request) const { warn_player(game, request, tick); }
    void operator()(const control::NoteRequest& request) const {
        if (game.records == nullptr) return;
        game.records->submit(store::AddNote{request.name, records::to_text(request.ip),
                                            request.text, request.by, request.created});
    }
    void operator()(const control::AnnounceRequest& request) const {
        put_announcement(game.announcements, request.announcement);
        keep_list_write(game, store::PutAnnouncement{request.announcement});
    }
    void operator()(const control::UnannounceRequest& request) const {
        drop_announcement(game.announcements, request.id);
        keep_list_write(game, store::DropAnnouncement{request.id});
    }
    void operator()(const control::AllowRequest& request) const {
        game.allowed.insert(request.ip);
        keep_list_write(game, store::PutAllowedPlayer{request.player});
    }
    void operator()(const control::DisallowRequest& request) const {
        game.allowed.erase(request.ip);
        keep_list_write(game, store::DropAllowedPlayer{records::to_text(request.ip)});
    }
};

// The events since the last run join the panel's list, which keeps the latest EVENT_RING_SIZE.
void publish_events(std::vector<records::EventRecord>& events, control::ControlState& control) {
    for (records::EventRecord& event : events)
        control.events.push_back(std::move(event));
    events.clear();
    while (control.events.size() > control::EVENT_RING_SIZE)
        control.events.pop_front();
}

void store_audit(Game& game, std::vector<records::AuditRecord>& entries) {
    if (game.records == nullptr) return;
    for (records::AuditRecord& entry : entries)
        game.records->submit(store::AddAudit{std::move(entry)});
}

}  // namespace

void run_periodic_tasks(Game& game, TimePoint tick) {
    game.periodic_timer = tick;
    expire_players(game, tick);
    note_sessions_seen(game, tick);
    forget_old_joins(game.join_times, tick);
    broadcast_world(game, tick);

    auto snapshot = due_snapshot(game, tick);
    take_refreshed_bans(game);
    auto bans = due_bans(game, tick);
    const auto sample = due_sample(game.sampler, game.metrics, game.server_start, tick);
    auto lists = take_refreshed_lists(game);
    // The loop's copies are built before the lock; the read's lists themselves move into the
    // control state.
    std::optional<std::pair<AllowedAddresses, std::vector<records::AnnouncementRecord>>> kept_lists;
    if (lists) kept_lists.emplace(allowed_addresses(lists->allowed_players), lists->announcements);
    bool lists_taken = false;
    std::vector<control::AdminRequest> requests;
    std::vector<records::AuditRecord> audit;
    control::RestartState restart;
    bool bans_published = false;
    game.control.with_lock([&](control::ControlState& control) {
        requests.swap(control.pending_requests);
        if (lists && !changes_lists(requests)) {
            control.announcements.swap(lists->announcements);
            control.allowed_players.swap(lists->allowed_players);
            lists_taken = true;
        }
        audit.swap(control.audit_unstored);
        publish_events(game.new_events, control);
        const World shown = world_after(game.world, requests);
        control.world_hour = shown.hour;
        control.world_minute = shown.minute;
        control.world_weather = shown.weather_hash;
        // Swapped, so the old list is freed after unlocking.
        if (snapshot) control.players.swap(*snapshot);
        if (changes_bans(requests)) {
            for (const control::AdminRequest& request : requests)
                control::list_change(control.bans, request);
        } else if (bans) {
            control.bans.swap(*bans);
            bans_published = true;
        }
        if (sample) control.samples.push(*sample);
        restart = control.restart;
    });
    if (bans && !bans_published) game.refreshed_bans = std::move(bans);    // for the next run
    if (bans && bans_published) retire_published(game, std::move(*bans));  // the list replaced
    store_audit(game, audit);
    if (lists_taken) {
        game.allowed = std::move(kept_lists->first);
        replace_announcements(game.announcements, kept_lists->second);
    }

    for (const control::AdminRequest& request : requests) {
        std::visit(RequestRunner{game, tick}, request);
    }
    send_announcements(game, tick);
    give_back_bans(game);
    run_restart(game, restart, tick);
}

}  // namespace dartem::game
