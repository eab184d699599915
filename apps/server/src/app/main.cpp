// The dedicated server's entry: read the settings, bind the game socket, connect the web panel and
// run the game loop until the process is killed; or, when asked, only say how to use it or which
// version it is.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/settings.hpp"
#include "app/usage.hpp"
#include "app/web_panel_hook.hpp"
#include "main/game.hpp"
#include "main/loop.hpp"
#include "main/startup.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"

int main(int argc, char** argv) {
    using namespace dartem::server;
    namespace sys = dartem::sys;
    const TimePoint started = Clock::now();  // the panel's uptime counts from here
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const sys::EnvReader env = sys::process_environment();
    // Static, so the panel's threads may write through it for the life of the process.
    static sys::ConsoleLines console;
    switch (requested_info(arguments)) {
        case InfoRequest::Usage:
            for (const std::string& line : usage_lines(arguments, env))
                console.out(line);
            return 0;
        case InfoRequest::Version:
            console.out(version_line());
            return 0;
        case InfoRequest::None:
            break;
    }
    const Settings settings = read_settings(arguments, env);

    auto opened = open_game_socket(settings.game.bind_address);
    if (const auto* error = std::get_if<StartupError>(&opened)) {
        console.err("Error: " + error->text);
        return 1;
    }
    auto socket = std::get<sys::UdpSocket>(std::move(opened));
    console.out(startup_line(settings.game));

    auto control = connect_web_panel(settings, console, started);
    SocketSink sink(socket);
    Game game(sink, console, std::move(control), settings.game.mirror_mode, started, env);
    run_game_loop(socket, game);
}
