// Everything the game loop owns, and the ways its handlers send: one datagram to one peer, or one
// encoding to several.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "control/control_state.hpp"
#include "dartem/net/message.hpp"
#include "game/amplification.hpp"
#include "game/announcements.hpp"
#include "game/ban_inbox.hpp"
#include "game/bans.hpp"
#include "game/game_settings.hpp"
#include "game/line_bound.hpp"
#include "game/list_inbox.hpp"
#include "game/players.hpp"
#include "game/rate_limit.hpp"
#include "game/restart_warnings.hpp"
#include "game/sampler.hpp"
#include "game/stop.hpp"
#include "store/write_sink.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

inline constexpr std::size_t SEND_BUFFER_CAPACITY = 256;
// Where a datagram's type code stands, after the magic and the version.
inline constexpr std::size_t KIND_OFFSET = net::HEADER_SIZE - 1;

// Where datagrams go: the game socket in the running server, a recorder in tests. Failures are
// the sink's own business; the game never learns of them.
class DatagramSink {
  public:
    virtual ~DatagramSink() = default;
    virtual void send_to(const sys::SocketAddress& peer,
                         std::span<const std::uint8_t> datagram) = 0;
    // One message for several peers, handed over once so a socket can send all copies in one
    // call; by default one send_to per peer, in order. The addresses are the player table's own,
    // pointed to, not copied.
    virtual void send_to_many(std::span<const sys::SocketAddress* const> peers,
                              std::span<const std::uint8_t> datagram) {
        for (const sys::SocketAddress* peer : peers)
            send_to(*peer, datagram);
    }
};

// The clock and weather the server imposes on every client.
struct World {
    std::uint8_t hour = 12;
    std::uint8_t minute = 0;
    std::uint32_t weather_hash = 0;
};

// What a game starts from in the records and hands its own records to; a game that keeps nothing
// (most tests) has none of it.
struct GameRecords {
    // Where bans and the other records are handed for keeping.
    store::WriteSink* records = nullptr;
    // With a database the fleet shares: the bans read again from it.
    BanInbox* ban_inbox = nullptr;
    BanList bans{};  // in force at the start
    // With a database the fleet shares: the announcements and the allowed players read again.
    ListInbox* list_inbox = nullptr;
    std::vector<records::AnnouncementRecord> announcements{};
    std::vector<records::AllowedPlayerRecord> allowed_players{};
    std::uint64_t next_event_seq = 1;
    // The start on the wall clock, so records carry wall time without another clock read.
    store::UnixSeconds wall_at_start = 0;
};

// The addresses a private server admits.
using AllowedAddresses = std::unordered_set<records::IpAddress, records::IpAddressHash>;

// The allowed players' addresses as the join check looks them up; a row whose address does not
// read is left out.
AllowedAddresses allowed_addresses(const std::vector<records::AllowedPlayerRecord>& players);

struct Game {
    // `environment` is asked again at every join: an operator can change the same-address limit
    // without a restart.
    Game(DatagramSink& sink_to, sys::LineSink& log_to, control::SharedControl shared,
         const GameSettings& settings, TimePoint started, sys::EnvReader environment,
         GameRecords kept = {});

    DatagramSink& sink;
    sys::LineSink& log;
    control::SharedControl control;
    control::Metrics& metrics;  // the control state's, counted without its lock
    const bool mirror_mode;
    sys::EnvReader env;

    PlayerTable players;
    JoinTimes join_times;
    BanList bans;
    store::WriteSink* const records;  // none in a game that keeps nothing
    BanInbox* const ban_inbox;        // none without a database the fleet shares
    // A taken read's list as the panel is to see it, built on the store thread, until published.
    std::optional<std::vector<control::BanEntry>> refreshed_bans;
    // Lists replaced by a read, waiting to go back to the store thread to be freed.
    std::vector<RefreshedBans> retired_bans;
    const bool private_server;
    AllowedAddresses allowed;
    AnnouncementSchedule announcements;
    ListInbox* const list_inbox;  // none without a database the fleet shares
    // Writes of the announcements and the allowed players handed to the records so far.
    std::uint64_t list_writes_submitted = 0;
    std::uint16_t next_player_id = 1;
    World world;
    AmplificationLimit amplification;
    const RateLimits rate_limits;
    SourceLineBound mismatch_lines;
    SingleLineBound recv_error_lines;

    TimePoint last_turn;       // the clock of the loop's last turn
    TimePoint periodic_timer;  // the last periodic run
    TimePoint world_broadcast_timer;
    TimePoint snapshot_timer;
    TimePoint sessions_seen_timer;  // the last write of the sessions' last-seen times
    TimePoint server_start;
    Sampler sampler;
    // `server_start` on the wall clock: a record's time is its turn's `now` counted from there.
    const store::UnixSeconds wall_at_start;
    // Events since the last periodic run, which moves them into the control state's list.
    std::vector<records::EventRecord> new_events;
    std::uint64_t next_event_seq;
    const std::vector<std::uint32_t> restart_warnings;  // minutes ahead
    // Scheduled restarts are looked for after this wall time: the start, then the last one
    // carried out.
    store::UnixSeconds restarts_after;
    WarnedRestart warned_restart;
    // Set by begin_stop; the loop carries it out and returns.
    std::optional<StopRequest> stop;

    // A message for several recipients is encoded here once.
    std::vector<std::uint8_t> send_buffer;
    // Reused outgoing messages: refilling their strings and lists keeps the capacity they have
    // grown to, so re-announcing a player allocates nothing once warm.
    net::Message outgoing_info = net::PlayerInfo{};
    net::Message outgoing_values = net::ValueList{};
    net::Message outgoing_pairs = net::PairList{};
};

// Encodes into the send buffer; the bytes stay valid until the next encode.
std::span<const std::uint8_t> encode_once(Game& game, const net::Message& message);

// `recipient` is the peer's entry in the player table, nothing when the peer is no player.
void send_message(Game& game, const sys::SocketAddress& peer, Player* recipient,
                  const net::Message& message);
void send_to_everybody(Game& game, const net::Message& message);
// Every player except the one at `sender_address` and any other entry with `sender_id`.
void send_to_others(Game& game, const sys::SocketAddress& sender_address, std::uint16_t sender_id,
                    const net::Message& message);
// Target 0 is every player; otherwise the player with that number, if there is one.
void send_to_target(Game& game, std::uint16_t target_id, const net::Message& message);

}  // namespace dartem::game
