// Many connection threads post commands and read the report while a game loop runs its
// exchange; run it under ThreadSanitizer to see races. Every accepted request must be carried
// out once, and each thread's requests in the order it made them.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "webpanel/routes.hpp"

namespace dartem::webpanel {
namespace {

using http::HttpRequest;
using http::Reply;

constexpr int POSTERS = 24;
constexpr int COMMANDS_PER_POSTER = 150;

HttpRequest request(std::string method, std::string path, std::string body = "") {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.host = "127.0.0.1:7778";
    r.origin = "http://127.0.0.1:7778";
    r.content_type = "application/json";
    r.body = std::move(body);
    return r;
}

TEST(WebConcurrency, NoLostRequestAndLockOrderKept) {
    control::ControlState initial;
    initial.bind_addr = "127.0.0.1:7777";
    initial.world_hour = 0;  // as the loop writes them: hour and minute always equal
    initial.world_minute = 0;
    initial.players.resize(1);
    initial.players[0].id = 3;  // the impacts' target, there before the loop's first exchange
    const control::SharedControl control(std::move(initial));
    const std::optional<std::string> token = "tok";

    std::atomic<bool> stop{false};
    std::vector<control::AdminRequest> carried_out;
    std::atomic<int> exchanges{0};

    // The game loop: world fields and a fresh snapshot under the lock, requests taken out and
    // carried out after unlocking.
    std::thread game_loop([&] {
        std::uint8_t tick = 0;
        while (true) {
            const bool last = stop.load();
            std::vector<control::AdminRequest> taken;
            control.with_lock([&](control::ControlState& state) {
                state.world_hour = tick;
                state.world_minute = tick;  // a report must never show the two apart
                std::vector<control::PlayerSnapshot> players(2);
                players[0].id = 3;
                players[1].id = static_cast<std::uint16_t>(10 + tick);
                state.players = std::move(players);
                taken.swap(state.pending_requests);
            });
            for (control::AdminRequest& r : taken)
                carried_out.push_back(std::move(r));
            tick = static_cast<std::uint8_t>((tick + 1) % 24);
            exchanges.fetch_add(1);
            if (last) break;
            std::this_thread::yield();
        }
    });

    std::atomic<int> bad_replies{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < POSTERS; ++p) {
        posters.emplace_back([&, p] {
            // A full queue refuses a command as busy; the poster sends it again, as a client
            // is to, so none is lost and its order holds.
            const auto post = [&](const HttpRequest& command) {
                Reply reply = handle_request(command, control, token, control::Clock::now());
                while (reply.body == "{\"error\":\"busy\"}") {
                    std::this_thread::yield();
                    reply = handle_request(command, control, token, control::Clock::now());
                }
                if (reply.body != "{\"ok\":true}") bad_replies.fetch_add(1);
            };
            for (int i = 0; i < COMMANDS_PER_POSTER; ++i) {
                HttpRequest chat =
                    request("POST", "/api/chat", fmt::format("{{\"text\":\"{}:{}\"}}", p, i));
                chat.authorization = "Bearer tok";
                post(chat);
                HttpRequest impact = request(
                    "POST", "/api/impact",
                    fmt::format("{{\"target_id\":3,\"damage\":{},\"bone\":{}}}", i % 1001, p));
                impact.authorization = "Bearer tok";
                post(impact);
                if (i % 10 == 0) {
                    HttpRequest state = request("GET", "/api/state");
                    state.authorization = "Bearer tok";
                    const Reply reply =
                        handle_request(state, control, token, control::Clock::now());
                    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
                    if (json.is_discarded() || json["world_hour"] != json["world_minute"]) {
                        ADD_FAILURE() << "inconsistent report: " << reply.body;
                    }
                    HttpRequest ghost = request(
                        "POST", "/api/ghost", fmt::format("{{\"offset_x\":{},\"jump\":true}}", i));
                    ghost.authorization = "Bearer tok";
                    handle_request(ghost, control, token, control::Clock::now());
                }
            }
        });
    }
    for (std::thread& t : posters)
        t.join();
    stop.store(true);
    game_loop.join();

    EXPECT_EQ(bad_replies.load(), 0);
    EXPECT_GT(exchanges.load(), 1);

    // Every request once; per poster, chat and impact alternate in the poster's own order.
    std::map<int, int> next_of_poster;
    std::map<int, bool> expect_impact;
    int chats = 0;
    int impacts = 0;
    for (const control::AdminRequest& r : carried_out) {
        if (const auto* chat = std::get_if<control::ChatRequest>(&r)) {
            const std::size_t colon = chat->text.find(':');
            const int p = std::stoi(chat->text.substr(0, colon));
            const int i = std::stoi(chat->text.substr(colon + 1));
            EXPECT_EQ(i, next_of_poster[p]) << chat->text;
            EXPECT_FALSE(expect_impact[p]) << chat->text;
            expect_impact[p] = true;
            ++chats;
        } else if (const auto* impact = std::get_if<control::ImpactRequest>(&r)) {
            const int p = impact->bone;
            EXPECT_TRUE(expect_impact[p]);
            EXPECT_EQ(impact->damage, next_of_poster[p] % 1001);
            expect_impact[p] = false;
            ++next_of_poster[p];
            ++impacts;
        } else {
            ADD_FAILURE() << "unexpected request kind " << r.index();
        }
    }
    EXPECT_EQ(chats, POSTERS * COMMANDS_PER_POSTER);
    EXPECT_EQ(impacts, POSTERS * COMMANDS_PER_POSTER);
    control.with_lock([](control::ControlState& state) {
        EXPECT_TRUE(state.pending_requests.empty());
        EXPECT_EQ(state.ghost.jump, control::GHOST_PULSE_COUNT);
        EXPECT_EQ(state.ghost.offset_x, 140.0f);
    });
}

}  // namespace
}  // namespace dartem::webpanel
