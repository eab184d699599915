// A Dartem client in C++: joins a server, walks for a few seconds sending its state 20 times a
// second, and prints what comes back (in mirror mode, the ghost's answers).
//   cpp_client [HOST [PORT [SECONDS]]]     defaults: 127.0.0.1 7777 3
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "dartem/net/udp_session.hpp"

namespace net = dartem::net;
using namespace std::chrono_literals;

namespace {

// Raised by show() for each state of player 99 and read by main at the end, where it decides the
// exit code.
int ghost_states = 0;

// Kinds other than the three tested here are dropped without a word.
void show(const net::Message& message) {
    if (const auto* info = std::get_if<net::PlayerInfo>(&message)) {
        std::printf("player %u is %s\n", info->player_id, info->name.c_str());
    } else if (const auto* chat = std::get_if<net::Chat>(&message)) {
        std::printf("chat %s: %s\n", chat->name.c_str(), chat->text.c_str());
    } else if (const auto* state = std::get_if<net::PlayerState>(&message)) {
        // The ghost is player 99; print its first state and every 20th.
        if (state->player_id == 99 && ghost_states++ % 20 == 0) {
            // The count from before the increment is tested, so ghost states 1, 21 and 41 print.
            // The id test comes first, so states of other players never raise the count.
            std::printf("ghost at (%.2f, %.2f, %.2f) heading %.1f\n", state->pos.x, state->pos.y,
                        state->pos.z, state->heading);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
    // atoi gives 0 for text that is not a number, and the cast keeps only the low 16 bits, so
    // 65537 becomes port 1.
    const auto port = static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 7777);
    const double seconds = argc > 3 ? std::atof(argv[3]) : 3.0;

    auto opened = net::UdpSession::open(host, port, {.name = "cpp-example"});
    if (const auto* error = std::get_if<net::SystemError>(&opened)) {
        std::fprintf(stderr, "cannot open: %s\n", error->what.c_str());
        return 1;
    }
    // A reference into `opened`, which therefore has to outlive every use of `client`.
    auto& client = std::get<net::UdpSession>(opened);

    while (client.status() == net::SessionStatus::Joining) {
        if (const auto message = client.poll(100ms)) show(*message);
    }
    if (client.status() != net::SessionStatus::Joined) {
        std::printf("gave up: %s\n", std::string(net::to_text(client.status())).c_str());
        return 1;
    }
    std::printf("joined as player %u\n", client.player_id());
    client.send(net::Chat{.text = "hello from C++"});

    net::PlayerState state{.pos = {100.0f, 200.0f, 30.0f},
                           .vel = {1.5f, 0.0f, 0.0f},
                           .heading = 270.0f,
                           .seat = -128,
                           .move_state = 0x01,
                           .hp = 200};
    // Counting in double keeps fractions: an argument of 0.5 runs for half a second.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto next_state = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (std::chrono::steady_clock::now() >= next_state) {
            // One 50 ms step at the 1.5 units per second of `vel.x`, so 0.075 units per send.
            // Change the speed, this factor and the 50 ms below together.
            state.pos.x += 1.5f * 0.05f;
            client.send(state);
            // Counted from the planned time, not from now, so one late send does not delay all
            // later ones.
            next_state += 50ms;
        }
        // Negative when a send is already overdue; the clamp to 0 below turns that into a poll
        // without waiting.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
            next_state - std::chrono::steady_clock::now());
        if (const auto message = client.poll(std::max(wait, 0ms))) show(*message);
        // A slow server may still recover, so only the other states end the walk.
        if (client.status() != net::SessionStatus::Joined &&
            client.status() != net::SessionStatus::Slow) {
            std::printf("gave up: %s\n", std::string(net::to_text(client.status())).c_str());
            return 1;
        }
    }
    std::printf("%d ghost states in %.1f s\n", ghost_states, seconds);
    return ghost_states > 0 ? 0 : 1;
}
