#include "game/bans.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/text.hpp"
#include "game/game.hpp"

namespace dartem::game {

namespace {

bool in_force(const Ban& ban, TimePoint now) {
    return !ban.expires || now < *ban.expires;
}

// The players' addresses are unmapped (SocketAddress::ip), and so is the text of an unban.
std::optional<sys::IpAddress> parse_ip(const std::string& text) {
    if (auto ip = sys::parse_ipv4(text)) return ip;
    if (auto ip = sys::parse_ipv6(text)) return sys::unmapped(*ip);
    return std::nullopt;
}

std::string duration_text(const std::optional<std::uint32_t>& minutes) {
    return minutes ? fmt::format("for {} min", *minutes) : std::string("until restart");
}

}  // namespace

bool refuses_join(const BanList& list, const sys::IpAddress& ip, TimePoint now) {
    return std::any_of(list.bans.begin(), list.bans.end(),
                       [&](const Ban& ban) { return ban.ip == ip && in_force(ban, now); });
}

void drop_expired(BanList& list, TimePoint now) {
    const auto removed =
        std::erase_if(list.bans, [&](const Ban& ban) { return !in_force(ban, now); });
    if (removed > 0) list.changed = true;
}

std::vector<control::BanEntry> published_bans(const BanList& list) {
    std::vector<control::BanEntry> entries;
    entries.reserve(list.bans.size());
    for (const Ban& ban : list.bans) {
        entries.push_back(
            control::BanEntry{sys::to_text(ban.ip), ban.name, ban.reason, ban.expires});
    }
    return entries;
}

void ban_player(Game& game, const control::BanRequest& request, TimePoint now) {
    const auto entry = find_entry_by_id(game.players, request.target_id);
    if (entry == game.players.end()) return;
    const sys::IpAddress ip = entry->first.ip();
    Ban ban{ip, entry->second.name, request.reason, std::nullopt};
    if (request.minutes) ban.expires = now + std::chrono::minutes(*request.minutes);
    std::erase_if(game.bans.bans, [&](const Ban& old) { return old.ip == ip; });
    game.log.out(fmt::format("[dartem-server] banned {} (player #{} '{}') {}{}{}", sys::to_text(ip),
                             request.target_id, base::escape_quoted_client_text(ban.name),
                             duration_text(request.minutes), ban.reason.empty() ? "" : ": ",
                             base::escape_client_text(ban.reason)));
    game.bans.bans.push_back(std::move(ban));
    game.bans.changed = true;
    remove_player(game, request.target_id, request.reason);
}

void unban_ip(Game& game, const std::string& ip_text) {
    const auto ip = parse_ip(ip_text);
    if (!ip) return;
    const auto removed =
        std::erase_if(game.bans.bans, [&](const Ban& ban) { return ban.ip == *ip; });
    if (removed == 0) return;
    game.bans.changed = true;
    game.log.out(fmt::format("[dartem-server] unbanned {}", sys::to_text(*ip)));
}

}  // namespace dartem::game
