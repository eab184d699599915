/*
 * Puts the server's ports into its environment, launches it and waits for its start-up lines in
 * turn: listening, receive buffer and, for start_panel_server, the panel's. These checks are
 * EXPECTs, so a line that never comes records a failure but the process is still returned and the
 * caller goes on.
 */
#include "support/game_server.hpp"

#include <gtest/gtest.h>

#include "support/free_port.hpp"

namespace dartem::e2e {

ServerOptions game_server_options(std::uint16_t game_port) {
    ServerOptions options;
    options.environment["DARTEM_MP_PORT"] = std::to_string(game_port);
    options.environment["DARTEM_MP_WEB_PORT"] = std::to_string(find_free_port(PortUse::Tcp));
    return options;
}

std::string listening_line(const std::string& bind_address, bool mirror) {
    return "[dartem-server] listening on " + bind_address + " (max 16 players" +
           (mirror ? ", MIRROR solo-test mode" : "") + ")";
}

std::unique_ptr<ServerProcess> start_game_server(const ServerOptions& options,
                                                 const std::string& bind_address, bool mirror) {
    auto server = std::make_unique<ServerProcess>(options);
    const auto line =
        server->wait_for_line_starting(Stream::Out, "[dartem-server] listening", STARTUP_TIMEOUT);
    // The wait matched only a prefix; comparing the whole line also catches a wrong address,
    // player limit or mirror mode.
    EXPECT_EQ(line, listening_line(bind_address, mirror));
    // The start-up's next line, so no test takes it for one of its own.
    EXPECT_TRUE(server->wait_for_line_starting(Stream::Out, "[dartem-server] receive buffer ",
                                               STARTUP_TIMEOUT));
    return server;
}

PanelServer start_panel_server(const std::map<std::string, std::string>& environment) {
    PanelServer server;
    server.game_port = find_free_port(PortUse::Udp);
    ServerOptions options = game_server_options(server.game_port);
    server.web_port =
        static_cast<std::uint16_t>(std::stoi(options.environment["DARTEM_MP_WEB_PORT"]));
    // A map's insert keeps keys already present, so a DARTEM_MP_PORT or DARTEM_MP_WEB_PORT in
    // `environment` is ignored, and web_port, read above, still matches what the server is given.
    options.environment.insert(environment.begin(), environment.end());
    server.process = start_game_server(options, "127.0.0.1:" + std::to_string(server.game_port));
    EXPECT_TRUE(server.process->wait_for_line_starting(Stream::Out, "[dartem-web] test panel",
                                                       STARTUP_TIMEOUT));
    return server;
}

}  // namespace dartem::e2e
