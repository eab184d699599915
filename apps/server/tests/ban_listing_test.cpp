#include "control/ban_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace dartem::control {
namespace {

using namespace std::chrono_literals;

records::IpAddress ip(const char* text) {
    return records::parse_ip(text).value();
}

std::vector<std::string> described(const std::vector<BanEntry>& bans, TimePoint origin) {
    std::vector<std::string> lines;
    for (const BanEntry& ban : bans) {
        lines.push_back(fmt::format(
            "{} '{}' '{}' by {} at {} ends {}", records::to_text(ban.ip), ban.name, ban.reason,
            ban.by, ban.created,
            ban.expires ? fmt::format("+{}min", std::chrono::duration_cast<std::chrono::minutes>(
                                                    *ban.expires - origin)
                                                    .count())
                        : std::string("never")));
    }
    return lines;
}

// The queued requests change the published list in queue order, as the loop will: a ban of a
// listed address in its place, a new one at the end, an unban out; the rest leaves it alone.
TEST(ListedBans, AreThePublishedListWithTheQueuedBansAndUnbansInOrder) {
    const TimePoint origin{};
    ControlState state;
    state.bans = {BanEntry{ip("127.0.0.1"), "Ala", "", std::nullopt, "panel", 10},
                  BanEntry{ip("::1"), "Bob", "", origin + 5min, "ola", 20}};
    state.pending_requests = {
        BanRequest{0, 30, "again", ip("::1"), "", "ola", 40, origin + 1min},
        ChatRequest{"hi"},
        BanRequest{0, std::nullopt, "", ip("127.0.0.3"), "Cy", "ola", 41, origin},
        UnbanRequest{ip("127.0.0.1")},
        UnbanRequest{ip("127.0.0.4")},
        BanRequest{7, 5, "by number"},  // the loop's to resolve: not listed from the queue
        BanRequest{0, 2, "back", ip("127.0.0.1"), "Ala", "panel", 42, origin + 2min},
    };
    const std::vector<std::string> expected = {
        "::1 '' 'again' by ola at 40 ends +31min",
        "127.0.0.3 'Cy' '' by ola at 41 ends never",
        "127.0.0.1 'Ala' 'back' by panel at 42 ends +4min",
    };
    EXPECT_EQ(described(listed_bans(copy_ban_listing(state)), origin), expected);
    EXPECT_EQ(listed_count(state), expected.size());
    for (const char* listed : {"::1", "127.0.0.3", "127.0.0.1"})
        EXPECT_TRUE(is_listed(state, ip(listed))) << listed;
    EXPECT_FALSE(is_listed(state, ip("127.0.0.4")));
    // The copy holds the bans and unbans that name an address, not the other requests.
    EXPECT_EQ(copy_ban_listing(state).queued.size(), 5u);

    // The loop takes the queue and lists it the same way until it publishes the outcome.
    std::vector<BanEntry> published = state.bans;
    for (const AdminRequest& request : state.pending_requests)
        list_change(published, request);
    EXPECT_EQ(described(published, origin), expected);
}

}  // namespace
}  // namespace dartem::control
