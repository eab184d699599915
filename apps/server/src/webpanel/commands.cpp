/*
 * Turns the JSON body of a panel command into a change of the control state, a request for the
 * loop, or a refusal. The `apply_` functions read their keys through the small typed readers,
 * check them against the limits and the state, and mostly end in `queue`; ghost settings and
 * restarts are written to the state directly. A refusal leaves the state as it was, so commands
 * that also edit a shown list test for room in the queue before the edit. The state must not
 * change under a running call, since pointers and iterators into its lists are held between the
 * checks and the edit.
 */
#include "webpanel/commands.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/parse.hpp"
#include "base/text.hpp"
#include "control/ban_listing.hpp"
#include "control/limits.hpp"
#include "records/ip_address.hpp"
#include "sys/secure_random.hpp"

namespace dartem::webpanel {

namespace {

bool queue_full(const control::ControlState& state) {
    return state.pending_requests.size() >= control::MAX_PENDING_REQUESTS;
}

// For the loop's next periodic run, unless the queue is full.
Outcome queue(control::ControlState& state, control::AdminRequest request) {
    // Commands that edit a shown list test `queue_full` themselves beforehand, so this test cannot
    // refuse them once the edit is made.
    if (queue_full(state)) return Outcome::Busy;
    state.pending_requests.push_back(std::move(request));
    return Outcome::Accepted;
}

// The word that hands a ghost setting back to the real player; matched exactly.
constexpr std::string_view FOLLOW = "follow";

// Doubles below this magnitude round to a finite f32: FLT_MAX plus half its unit in the last
// place, where the tie already rounds to infinity.
const double F32_ROUNDING_LIMIT = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);

// A key that is missing counts the same as a body that is not an object: not given.
const Json* member(const Json& body, const char* key) {
    // The pointer leads into `body` and lasts no longer than it. A key given as null is still
    // found, so callers that test for presence treat it as given and then refuse its type.
    if (!body.is_object()) return nullptr;
    const auto found = body.find(key);
    return found == body.end() ? nullptr : &*found;
}

// A JSON integer that fits 64 signed bits; fractions such as 5.0 or 1e2 are not integers.
std::optional<std::int64_t> integer_member(const Json& body, const char* key) {
    const Json* value = member(body, key);
    if (value == nullptr) return std::nullopt;
    // Tested before the signed case because the library's `is_number_integer` is true for unsigned
    // values too. Without the limit, 9223372036854775808 would come out negative.
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsigned_value);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Takes integers and fractions alike, unlike `integer_member`; a number written as text is not
// converted.
std::optional<double> number_member(const Json& body, const char* key) {
    const Json* value = member(body, key);
    if (value == nullptr || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Points at the text inside `body`, without a copy. Null stands for a missing key and for another
// type alike; callers that must tell them apart ask `member` first.
const std::string* string_member(const Json& body, const char* key) {
    const Json* value = member(body, key);
    if (value == nullptr || !value->is_string()) return nullptr;
    return value->get_ptr<const std::string*>();
}

std::optional<bool> boolean_member(const Json& body, const char* key) {
    const Json* value = member(body, key);
    if (value == nullptr || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool has_player(const control::ControlState& state, std::uint16_t id) {
    for (const control::PlayerSnapshot& player : state.players) {
        if (player.id == id) return true;
    }
    return false;
}

void apply_offset(float& field, const Json& body, const char* key) {
    const auto value = number_member(body, key);
    // An offset that is missing, not a number or too large leaves the field as it is: 1e39 is
    // passed over, since a float ends near 3.4e38. The test comes before the cast because
    // converting a double outside the float's range is undefined.
    if (value && std::fabs(*value) < F32_ROUNDING_LIMIT) field = static_cast<float>(*value);
}

// "veh_hash" and "weapon_hash": the empty text, "follow" or an unreadable text clear the
// override; a hash sets it.
template <class Hash>
void apply_hash_override(std::optional<Hash>& field, const Json& body, const char* key) {
    const std::string* text = string_member(body, key);
    // Here a missing key or a value that is not text keeps the present override; only a text can
    // clear it.
    if (text == nullptr) return;
    const auto hash = *text == FOLLOW ? std::nullopt : base::parse_hash(*text);
    field = hash ? std::optional<Hash>(static_cast<Hash>(*hash)) : std::nullopt;
}

void apply_pulse(std::uint8_t& counter, const Json& body, const char* key) {
    // An empty optional does not equal true, so a missing key, another type and false all leave a
    // running counter alone. True sets it to the full count again instead of adding to it.
    if (boolean_member(body, key) == true) counter = control::GHOST_PULSE_COUNT;
}

// A text of at most MAX_TEXT_BYTES; an absent key is the empty text, another type a refusal.
std::optional<std::string> reason_member(const Json& body) {
    if (member(body, "reason") == nullptr) return std::string();
    const std::string* reason = string_member(body, "reason");
    if (reason == nullptr || reason->size() > control::MAX_TEXT_BYTES) return std::nullopt;
    return *reason;
}

// The pointer leads into `state.players` and holds only while that list is unchanged.
const control::PlayerSnapshot* snapshot_of(const control::ControlState& state, std::uint16_t id) {
    for (const control::PlayerSnapshot& player : state.players) {
        if (player.id == id) return &player;
    }
    return nullptr;
}

// The number of a player in the current list; anything else is no target.
std::optional<std::uint16_t> player_target(const control::ControlState& state, const Json& body) {
    const auto target = integer_member(body, "target_id");
    // The range is tested before the number is narrowed to 16 bits, where 65537 would turn into 1
    // and name another player.
    if (!target || !control::PLAYER_NUMBER_RANGE.contains(*target)) return std::nullopt;
    const auto id = static_cast<std::uint16_t>(*target);
    if (!has_player(state, id)) return std::nullopt;
    return id;
}

// Whether a ban ending at `end` (nothing: never) may be given over the address's listed ban by
// `role` at `now`: it must end no earlier, and the giver's role must reach the listed ban's. A
// permanent ban ends later than any timed one, and two permanent ones end together; the timed
// ones compare by their ends, so a ban over another must cover at least the time it has left. A
// listed ban whose time is up, which the loop has not dropped yet, holds nothing.
bool may_ban_over(const control::BanEntry& listed, std::optional<control::TimePoint> end,
                  control::Role role, control::TimePoint now) {
    // With equal roles and 60 minutes left on the listed ban, a new one of 30 minutes is refused,
    // while one of 60 or a permanent one passes. The expiry test comes first, so a ban whose time
    // is up does not hold back a lower role either.
    if (listed.expires && *listed.expires <= now) return true;
    if (role < listed.by_role) return false;
    if (!listed.expires) return !end;
    return !end || *end >= *listed.expires;
}

// The address a command names, read here once: the value travels on to the loop, the list and
// the records (an IPv4-mapped address as IPv4, as the server sees such a peer).
std::optional<records::IpAddress> ip_member(const Json& body) {
    const std::string* given = string_member(body, "ip");
    if (given == nullptr) return std::nullopt;
    return records::parse_ip(base::trim_white_space(*given));
}

// Announcement numbers stay below 2^53, so the page's numbers hold them exactly.
constexpr std::uint64_t ANNOUNCEMENT_ID_MASK = (std::uint64_t{1} << 53) - 1;

// A number no listed announcement has. Drawn at random, so two servers of a fleet adding one
// at once do not give both the same number; without a random source, the next after the largest.
std::uint64_t new_announcement_id(const control::ControlState& state) {
    const auto listed = [&](std::uint64_t id) {
        return std::any_of(state.announcements.begin(), state.announcements.end(),
                           [&](const records::AnnouncementRecord& a) { return a.id == id; });
    };
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    if (sys::fill_secure_random(bytes)) {
        std::uint64_t id = 0;
        std::memcpy(&id, bytes.data(), sizeof id);
        id &= ANNOUNCEMENT_ID_MASK;
        // Zero is passed over because `listed_announcement` accepts only numbers above zero. There
        // is a single draw: if it gives zero or a number already listed, the code below counts on
        // from the largest.
        if (id != 0 && !listed(id)) return id;
    }
    std::uint64_t largest = 0;
    for (const records::AnnouncementRecord& announcement : state.announcements)
        largest = std::max(largest, announcement.id);
    // An empty list gives 1.
    return largest + 1;
}

std::vector<records::AnnouncementRecord>::iterator listed_announcement(control::ControlState& state,
                                                                       const Json& body) {
    const auto id = integer_member(body, "id");
    // Tested before the cast to unsigned, where -1 would become the largest number. A missing or
    // unusable number gives the end of the list, as an unknown one does, so callers have one case
    // to handle.
    if (!id || *id <= 0) return state.announcements.end();
    return std::find_if(state.announcements.begin(), state.announcements.end(),
                        [&](const records::AnnouncementRecord& a) {
                            return a.id == static_cast<std::uint64_t>(*id);
                        });
}

// Reads the keys the body gives into `announcement`; false, with `announcement` in any state,
// when one of them cannot be used.
bool read_announcement(records::AnnouncementRecord& announcement, const Json& body) {
    // A key that is absent leaves its field alone. A new announcement therefore keeps its defaults
    // and an update keeps what was listed; the callers decide which keys must be present.
    if (member(body, "text") != nullptr) {
        const std::string* text = string_member(body, "text");
        // Trimming serves the test for a blank text only; the text is kept with the white space it
        // came with.
        if (text == nullptr || text->size() > control::MAX_TEXT_BYTES ||
            base::trim_white_space(*text).empty()) {
            return false;
        }
        announcement.text = *text;
    }
    if (member(body, "interval_minutes") != nullptr) {
        const auto minutes = integer_member(body, "interval_minutes");
        if (!minutes || !control::ANNOUNCEMENT_MINUTES_RANGE.contains(*minutes)) return false;
        announcement.interval_minutes = static_cast<std::uint32_t>(*minutes);
    }
    if (member(body, "enabled") != nullptr) {
        const auto enabled = boolean_member(body, "enabled");
        if (!enabled) return false;
        announcement.enabled = *enabled;
    }
    return true;
}

}  // namespace

// Reads each key on its own and never refuses: a value that cannot be used does not stop the
// others. Nothing is queued, as the settings are written straight into `state.ghost`, and a key
// left out keeps its setting.
Outcome apply_ghost(control::ControlState& state, const Json& body) {
    control::GhostSettings& ghost = state.ghost;
    apply_offset(ghost.offset_x, body, "offset_x");
    apply_offset(ghost.offset_y, body, "offset_y");
    apply_offset(ghost.offset_z, body, "offset_z");
    if (const std::string* mode = string_member(body, "anim_mode")) ghost.anim_mode = *mode;
    // An unreadable hash keeps the present model, whereas for the vehicle and weapon below it
    // clears the override.
    if (const std::string* ped = string_member(body, "ped_hash")) {
        if (const auto hash = base::parse_hash(*ped)) ghost.ped_hash = *hash;
    }
    apply_hash_override(ghost.veh_hash, body, "veh_hash");
    apply_hash_override(ghost.weapon_hash, body, "weapon_hash");
    // A text that cannot be read clears the override just as "follow" does: "70000" is above 65535
    // and leaves no value.
    if (const std::string* hp = string_member(body, "hp")) {
        // Read as a port is: one optional "+", digits, at most 65535, no blanks.
        ghost.hp = hp->empty() || *hp == FOLLOW ? std::nullopt : base::parse_port(*hp);
    }
    // Any number counts here, and a fraction loses its decimals: 3.7 becomes 3. Numbers outside 0
    // to 255, such as -1 or 300, clear the override, while a value that is not a number leaves it
    // as it is.
    if (const auto flags = number_member(body, "veh_flags")) {
        ghost.veh_flags = *flags >= 0 && *flags <= 255
                              ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*flags))
                              : std::nullopt;
    }
    if (const auto aim = boolean_member(body, "aim")) ghost.aim = *aim;
    if (const auto ragdoll = boolean_member(body, "ragdoll")) ghost.ragdoll = *ragdoll;
    apply_pulse(ghost.jump, body, "jump");
    apply_pulse(ghost.climb, body, "climb");
    apply_pulse(ghost.reload, body, "reload");
    apply_pulse(ghost.shoot, body, "shoot");
    return Outcome::Accepted;
}

Outcome apply_world(control::ControlState& state, const Json& body) {
    // Every check comes before any change: a bad minute or weather also discards a good hour.
    const auto hour = integer_member(body, "hour");
    if (hour && !control::HOUR_RANGE.contains(*hour)) return Outcome::InvalidWorld;
    const auto minute = integer_member(body, "minute");
    if (minute && !control::MINUTE_RANGE.contains(*minute)) return Outcome::InvalidWorld;
    // Held apart from the state until all the checks are done, so that a refusal further down
    // leaves the shown weather alone.
    std::optional<std::uint32_t> weather;
    if (const std::string* weather_text = string_member(body, "weather_hash")) {
        const auto hash = base::parse_hash(*weather_text);
        if (!hash) return Outcome::InvalidWorld;
        weather = static_cast<std::uint32_t>(*hash);
    }
    // Values of the wrong type were read as not given, so a body holding nothing but those ends
    // here as well.
    if (!hour && !minute && !weather) return Outcome::InvalidWorld;
    // Refused before the shown world changes, as every refusal changes nothing.
    if (queue_full(state)) return Outcome::Busy;
    if (hour) state.world_hour = static_cast<std::uint8_t>(*hour);
    if (minute) state.world_minute = static_cast<std::uint8_t>(*minute);
    if (weather) state.world_weather = *weather;
    // The request carries all three values, the unchanged ones too. With 14:30 shown, a body that
    // gives only hour 20 queues 20:30 and the present weather.
    return queue(state,
                 control::WorldRequest{state.world_weather, state.world_hour, state.world_minute});
}

Outcome apply_action(control::ControlState& state, const Json& body) {
    const auto target = integer_member(body, "target_id");
    if (target && !control::TARGET_RANGE.contains(*target)) return Outcome::InvalidAction;
    // A missing target counts as 0, which is not looked up among the players; any other number
    // must be in the current list.
    const auto target_id = static_cast<std::uint16_t>(target.value_or(0));
    const std::string* action = string_member(body, "action");
    if (action == nullptr || action->size() > control::MAX_TEXT_BYTES)
        return Outcome::InvalidAction;
    // The action is queued as sent; it is trimmed only to find out whether it is blank.
    if (base::trim_white_space(*action).empty()) return Outcome::InvalidAction;
    if (target_id != 0 && !has_player(state, target_id)) return Outcome::InvalidAction;
    return queue(state, control::ActionRequest{*action, target_id});
}

Outcome apply_impact(control::ControlState& state, const Json& body) {
    const auto target = integer_member(body, "target_id");
    // Unlike in `apply_action`, the target must be given: a missing one is refused and does not
    // become 0.
    if (!target || !control::TARGET_RANGE.contains(*target)) return Outcome::InvalidImpact;
    const auto damage = integer_member(body, "damage");
    if (!damage || !control::IMPACT_DAMAGE_RANGE.contains(*damage)) return Outcome::InvalidImpact;
    // Stays in force when the body names no weapon. A weapon text that cannot be read is a refusal
    // and does not fall back to this value.
    std::uint32_t weapon = DEFAULT_IMPACT_WEAPON;
    if (const std::string* weapon_text = string_member(body, "weapon")) {
        const auto hash = base::parse_hash(*weapon_text);
        if (!hash) return Outcome::InvalidImpact;
        weapon = static_cast<std::uint32_t>(*hash);
    }
    const auto bone = integer_member(body, "bone");
    if (!bone || !control::BONE_RANGE.contains(*bone)) return Outcome::InvalidImpact;
    const auto target_id = static_cast<std::uint16_t>(*target);
    if (target_id != 0 && !has_player(state, target_id)) return Outcome::InvalidImpact;
    return queue(state, control::ImpactRequest{static_cast<std::int32_t>(*damage), weapon,
                                               static_cast<std::int32_t>(*bone), target_id});
}

Outcome apply_chat(control::ControlState& state, const Json& body) {
    const std::string* text = string_member(body, "text");
    if (text == nullptr || text->size() > control::MAX_TEXT_BYTES) return Outcome::InvalidChat;
    std::uint16_t target_id = 0;
    // Presence is asked first, so that a target of the wrong type is refused and not taken for a
    // missing one, which means 0.
    if (member(body, "target_id") != nullptr) {
        const auto target = integer_member(body, "target_id");
        if (!target || !control::TARGET_RANGE.contains(*target)) return Outcome::InvalidTarget;
        target_id = static_cast<std::uint16_t>(*target);
        if (target_id != 0 && !has_player(state, target_id)) return Outcome::InvalidTarget;
    }
    return queue(state, control::ChatRequest{*text, target_id});
}

Outcome apply_warn(control::ControlState& state, const Json& body, const Actor& actor) {
    const auto target = player_target(state, body);
    if (!target) return Outcome::InvalidTarget;
    // The reason is read here and not through `reason_member`, which lets a missing or blank one
    // pass; a warning needs some text.
    const std::string* reason = string_member(body, "reason");
    if (reason == nullptr || reason->size() > control::MAX_TEXT_BYTES ||
        base::trim_white_space(*reason).empty()) {
        return Outcome::InvalidReason;
    }
    return queue(state, control::WarnRequest{*target, *reason, actor.by, actor.wall_now});
}

Outcome apply_note(control::ControlState& state, const Json& body, const Actor& actor) {
    // The name is not looked up among the players, so a note can be given for someone who is not
    // connected. Its limit counts bytes, not characters.
    const std::string* name = string_member(body, "name");
    if (name == nullptr || name->empty() || name->size() > net::MAX_NAME_BYTES) {
        return Outcome::InvalidNote;
    }
    const auto ip = ip_member(body);
    if (!ip) return Outcome::InvalidIp;
    const std::string* text = string_member(body, "text");
    if (text == nullptr || text->size() > control::MAX_TEXT_BYTES ||
        base::trim_white_space(*text).empty()) {
        return Outcome::InvalidNote;
    }
    return queue(state, control::NoteRequest{*name, *ip, *text, actor.by, actor.wall_now});
}

Outcome apply_kick(control::ControlState& state, const Json& body) {
    const auto target = player_target(state, body);
    if (!target) return Outcome::InvalidTarget;
    // A kick needs no reason: a missing one is read as the empty text, and only another type or
    // too long a text is refused.
    auto reason = reason_member(body);
    if (!reason) return Outcome::InvalidReason;
    return queue(state, control::KickRequest{*target, std::move(*reason)});
}

// Checks run from the body to the giver's rights to the list: address or player, minutes, the
// giver's limit, reason, a ban already listed or room for a new one, then the quota. The first
// that fails decides the answer, and the state is untouched until the request is queued.
Outcome apply_ban(control::ControlState& state, const Json& body, const Actor& actor) {
    control::BanRequest request;
    // An "ip" key decides the form of the ban: once it is present, a "target_id" beside it is not
    // read, and an unreadable address is refused.
    if (member(body, "ip") != nullptr) {
        request.ip = ip_member(body);
        if (!request.ip) return Outcome::InvalidIp;
    } else {
        const auto target = player_target(state, body);
        if (!target) return Outcome::InvalidTarget;
        // Cannot be null, as `player_target` has just found this number in the same list.
        const control::PlayerSnapshot& player = *snapshot_of(state, *target);
        request.target_id = *target;
        request.ip = player.ip;
        request.name = player.name;
    }
    std::optional<std::uint32_t> minutes;
    if (member(body, "minutes") != nullptr) {
        const auto given = integer_member(body, "minutes");
        if (!given || !control::BAN_MINUTES_RANGE.contains(*given)) return Outcome::InvalidMinutes;
        minutes = static_cast<std::uint32_t>(*given);
    }
    // No minutes means a permanent ban, so a giver with a limit must state them. With a limit of
    // 60, a ban of 60 passes, while 61 or none is forbidden.
    if (actor.ban_minutes_max && (!minutes || *minutes > *actor.ban_minutes_max)) {
        return Outcome::Forbidden;
    }
    auto reason = reason_member(body);
    if (!reason) return Outcome::InvalidReason;
    const bool admin = actor.role == control::Role::Admin;
    const auto listed = control::listed_ban(state, *request.ip);
    // A ban over a listed address is measured against that ban and skips the test for room; only a
    // new address has to find a place.
    if (listed) {
        std::optional<control::TimePoint> end;
        if (minutes) end = actor.now + std::chrono::minutes(*minutes);
        if (!may_ban_over(*listed, end, actor.role, actor.now)) return Outcome::Forbidden;
    } else {
        // Other roles stop ADMIN_BAN_RESERVE places short of the full list, which leaves those
        // places to admins.
        const std::size_t room =
            admin ? control::MAX_BANS : control::MAX_BANS - control::ADMIN_BAN_RESERVE;
        if (control::listed_count(state) >= room) return Outcome::TooManyBans;
    }
    if (!admin && !control::may_ban(state.ban_quota, actor.by, actor.now)) {
        return Outcome::RateLimited;
    }
    request.minutes = minutes;
    request.reason = std::move(*reason);
    request.by = actor.by;
    request.created = actor.wall_now;
    request.given = actor.now;
    request.by_role = actor.role;
    // Listed from the queue until the loop publishes it (control/ban_listing.hpp).
    const Outcome outcome = queue(state, std::move(request));
    // The quota is charged only once the request is queued, so a ban refused for any reason, a
    // full queue included, costs the giver nothing.
    if (outcome == Outcome::Accepted && !admin)
        control::note_ban(state.ban_quota, actor.by, actor.now);
    return outcome;
}

Outcome apply_unban(control::ControlState& state, const Json& body) {
    const auto ip = ip_member(body);
    if (!ip) return Outcome::InvalidIp;
    // Comes before the lookup, so with a full queue the answer is Busy whether the address is
    // listed or not.
    if (queue_full(state)) return Outcome::Busy;
    if (!control::is_listed(state, *ip)) return Outcome::NotBanned;
    return queue(state, control::UnbanRequest{*ip});
}

Outcome apply_announce(control::ControlState& state, const Json& body, const Actor& actor) {
    // `read_announcement` accepts missing keys, so the two that a new announcement cannot do
    // without are asked for here.
    if (member(body, "text") == nullptr || member(body, "interval_minutes") == nullptr)
        return Outcome::InvalidAnnouncement;
    records::AnnouncementRecord announcement;
    if (!read_announcement(announcement, body)) return Outcome::InvalidAnnouncement;
    if (state.announcements.size() >= control::MAX_ANNOUNCEMENTS)
        return Outcome::TooManyAnnouncements;
    if (queue_full(state)) return Outcome::Busy;
    announcement.id = new_announcement_id(state);
    announcement.by = actor.by;
    announcement.created = actor.wall_now;
    // Keeps the list in rising order of numbers, which are drawn at random and so do not arrive in
    // order: with 3 and 9 listed, a 5 goes in before the 9.
    const auto after = std::find_if(
        state.announcements.begin(), state.announcements.end(),
        [&](const records::AnnouncementRecord& listed) { return listed.id > announcement.id; });
    state.announcements.insert(after, announcement);
    return queue(state, control::AnnounceRequest{std::move(announcement)});
}

Outcome apply_announcement_update(control::ControlState& state, const Json& body,
                                  const Actor& actor) {
    const auto listed = listed_announcement(state, body);
    if (listed == state.announcements.end()) return Outcome::UnknownAnnouncement;
    if (member(body, "text") == nullptr && member(body, "interval_minutes") == nullptr &&
        member(body, "enabled") == nullptr) {
        return Outcome::InvalidAnnouncement;
    }
    // Works on a copy, because `read_announcement` may fail with some fields already changed; the
    // listed one is replaced only when everything has passed.
    records::AnnouncementRecord changed = *listed;
    if (!read_announcement(changed, body)) return Outcome::InvalidAnnouncement;
    if (queue_full(state)) return Outcome::Busy;
    // Author and time become those of the latest change. The number stays, so the entry keeps its
    // place in the list.
    changed.by = actor.by;
    changed.created = actor.wall_now;
    *listed = changed;
    return queue(state, control::AnnounceRequest{std::move(changed)});
}

Outcome apply_announcement_remove(control::ControlState& state, const Json& body) {
    const auto listed = listed_announcement(state, body);
    if (listed == state.announcements.end()) return Outcome::UnknownAnnouncement;
    if (queue_full(state)) return Outcome::Busy;
    // Copied out before the erase, after which `listed` no longer points at an entry.
    const std::uint64_t id = listed->id;
    state.announcements.erase(listed);
    return queue(state, control::UnannounceRequest{id});
}

Outcome apply_allow(control::ControlState& state, const Json& body, const Actor& actor) {
    const auto ip = ip_member(body);
    if (!ip) return Outcome::InvalidIp;
    std::string name;
    if (member(body, "name") != nullptr) {
        const std::string* given = string_member(body, "name");
        if (given == nullptr || given->size() > net::MAX_NAME_BYTES) return Outcome::InvalidName;
        name = *given;
    }
    // The address is kept as the text made from its parsed value, so different spellings of one
    // address lead to the same entry.
    records::AllowedPlayerRecord player{records::to_text(*ip), std::move(name), actor.by,
                                        actor.wall_now};
    auto& listed = state.allowed_players;
    const auto at = std::lower_bound(listed.begin(), listed.end(), player.ip,
                                     [](const records::AllowedPlayerRecord& entry,
                                        const std::string& ip_text) { return entry.ip < ip_text; });
    const bool known = at != listed.end() && at->ip == player.ip;
    // A full list still takes a new name for an address it already holds, as that adds no entry.
    if (!known && listed.size() >= control::MAX_ALLOWED_PLAYERS)
        return Outcome::TooManyAllowedPlayers;
    if (queue_full(state)) return Outcome::Busy;
    if (known) {
        *at = player;
    } else {
        listed.insert(at, player);
    }
    return queue(state, control::AllowRequest{*ip, std::move(player)});
}

Outcome apply_disallow(control::ControlState& state, const Json& body) {
    const auto ip = ip_member(body);
    if (!ip) return Outcome::InvalidIp;
    // Must be made by the same `to_text` as in `apply_allow`, since entries are found by comparing
    // texts.
    const std::string text = records::to_text(*ip);
    auto& listed = state.allowed_players;
    const auto at =
        std::find_if(listed.begin(), listed.end(),
                     [&](const records::AllowedPlayerRecord& entry) { return entry.ip == text; });
    if (at == listed.end()) return Outcome::NotListed;
    if (queue_full(state)) return Outcome::Busy;
    listed.erase(at);
    return queue(state, control::DisallowRequest{*ip});
}

Outcome apply_restart(control::ControlState& state, const Json& body, const Actor& actor) {
    const auto minutes = integer_member(body, "minutes");
    if (!minutes || !control::RESTART_MINUTES_RANGE.contains(*minutes)) {
        return Outcome::InvalidMinutes;
    }
    const auto reason = reason_member(body);
    if (!reason) return Outcome::InvalidReason;
    // Kept in the state, not queued, and a later request replaces an earlier one. The time is in
    // wall-clock seconds: 15 minutes asked at 1000 gives 1900.
    state.restart.asked = control::AskedRestart{actor.wall_now + *minutes * 60, *reason, actor.by};
    return Outcome::Accepted;
}

Outcome apply_restart_cancel(control::ControlState& state, const Json&, const Actor&) {
    if (!state.restart.asked) return Outcome::NoRestartAsked;
    // Drops only the restart that was asked for; the daily schedule and its skip mark stay.
    state.restart.asked.reset();
    return Outcome::Accepted;
}

Outcome apply_restart_skip(control::ControlState& state, const Json&, const Actor& actor) {
    // The present skip mark goes into the search, and the restart found becomes the new mark. The
    // daily times themselves are not changed.
    const auto next =
        control::next_scheduled_restart(state.restart.daily, state.restart.utc_offset_at,
                                        actor.wall_now, state.restart.skipped_through);
    if (!next) return Outcome::NoRestartScheduled;
    state.restart.skipped_through = *next;
    return Outcome::Accepted;
}

}  // namespace dartem::webpanel
