// The dedicated server's entry: read the settings, bind the game socket, connect the web panel and
// run the game loop until the process is killed; or, when asked, only say how to use it or which
// version it is.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "main/console_log.hpp"
#include "main/game.hpp"
#include "main/loop.hpp"
#include "main/startup.hpp"
#include "main/usage.hpp"
#include "main/web_panel_hook.hpp"

int main(int argc, char** argv) {
    using namespace dartem::server;
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    ConsoleLines console;
    switch (requested_info(arguments)) {
        case InfoRequest::Usage:
            for (const std::string& line : usage_lines(arguments))
                console.out(line);
            return 0;
        case InfoRequest::Version:
            console.out(version_line());
            return 0;
        case InfoRequest::None:
            break;
    }
    const StartupConfig config = read_startup_config(arguments);

    auto opened = open_game_socket(config.bind_address);
    if (const auto* error = std::get_if<StartupError>(&opened)) {
        console.err("Error: " + error->text);
        return 1;
    }
    auto socket = std::get<dartem::sys::UdpSocket>(std::move(opened));
    console.out(startup_line(config));

    const TimePoint started = Clock::now();
    auto control = connect_web_panel(config.game_port, config.bind_address, config.mirror_mode);
    SocketSink sink(socket);
    Game game(sink, console, std::move(control), config.mirror_mode, started);
    run_game_loop(socket, game);
}
