// Mirror solo-test mode on the real server: the raised limit of players from one address.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"
#include "support/game_server.hpp"
#include "support/udp_client.hpp"

namespace dartem::e2e {
namespace {

using namespace std::chrono_literals;

TEST(GameMirror, UpToFourPlayersMayComeFromOneAddress) {
    const std::uint16_t port = find_free_port();
    ServerOptions options = game_server_options(port);
    options.arguments = {"--mirror"};
    auto server = start_game_server(options, "127.0.0.1:" + std::to_string(port), true);
    std::vector<std::unique_ptr<UdpClient>> clients;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) std::this_thread::sleep_for(1050ms);  // the per-address join cooldown
        clients.push_back(std::make_unique<UdpClient>("127.0.0.7", port));
        clients.back()->send(net::Join{std::string(1, static_cast<char>('a' + i))});
        const auto welcome =
            clients.back()->receive_kind<net::Welcome>(i < 4 ? REPLY_TIMEOUT : 500ms);
        EXPECT_EQ(welcome.has_value(), i < 4);
    }
}

}  // namespace
}  // namespace dartem::e2e
