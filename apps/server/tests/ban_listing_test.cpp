#include "control/ban_listing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game/periodic.hpp"
#include "game_fixture.hpp"
#include "panel_request.hpp"
#include "webpanel/routes.hpp"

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

// Through the panel's routes and the loop's runs: whatever the loop has done with a command yet,
// GET "/api/bans" lists it from the moment it is accepted.
class BanListThroughTheLoop : public game::testing::GameTest {
  protected:
    http::Reply send(std::string method, std::string path, std::string body, TimePoint now) {
        return webpanel::handle_request(
            webpanel::testing::panel_request(std::move(method), std::move(path), std::move(body)),
            control, std::nullopt, now);
    }
    std::vector<std::string> listed(TimePoint now) {
        const std::string body = send("GET", "/api/bans", "", now).body;
        std::vector<std::string> entries;
        const std::regex entry(R"re("ip":"([^"]*)".*?"expires_in_secs":([0-9a-z]+))re");
        for (auto found = std::sregex_iterator(body.begin(), body.end(), entry);
             found != std::sregex_iterator(); ++found) {
            entries.push_back((*found)[1].str() + " " + (*found)[2].str());
        }
        return entries;
    }
    void post(const std::string& path, const std::string& body, TimePoint now) {
        EXPECT_EQ(send("POST", path, body, now).status, "200 OK") << path << " " << body;
    }
};

TEST_F(BanListThroughTheLoop, ABanOrUnbanIsListedFromItsAnswerOnThroughEveryRun) {
    admit(game::testing::address("127.0.0.2", 1000), "Ala", at(0ms));
    game::run_periodic_tasks(game, at(1s));  // the panel sees the player
    post("/api/ban", R"({"target_id":1,"minutes":5})", at(1100ms));
    post("/api/ban", R"({"ip":" ::ffff:127.0.0.44 "})", at(1100ms));
    const std::vector<std::string> both = {"127.0.0.2 300", "127.0.0.44 null"};
    EXPECT_EQ(listed(at(1100ms)), both);
    game::run_periodic_tasks(game, at(1200ms));  // takes them, carries them out
    EXPECT_EQ(listed(at(1200ms)), both);
    game::run_periodic_tasks(game, at(1400ms));  // publishes what they did
    EXPECT_EQ(listed(at(1400ms)), both);

    post("/api/unban", R"({"ip":"127.0.0.2"})", at(1500ms));
    const std::vector<std::string> one = {"127.0.0.44 null"};
    EXPECT_EQ(listed(at(1500ms)), one);
    EXPECT_EQ(send("POST", "/api/unban", R"({"ip":"127.0.0.2"})", at(1500ms)).status,
              "400 Bad Request");
    game::run_periodic_tasks(game, at(1600ms));
    EXPECT_EQ(listed(at(1600ms)), one);
    game::run_periodic_tasks(game, at(1800ms));
    EXPECT_EQ(listed(at(1800ms)), one);
    EXPECT_EQ(log.take_out(), (std::vector<std::string>{
                                  "[dartem-server] banned 127.0.0.2 (player #1 'Ala') for 5 min",
                                  "[dartem-server] banned 127.0.0.44 permanently",
                                  "[dartem-server] unbanned 127.0.0.2",
                              }));
}

}  // namespace
}  // namespace dartem::control
