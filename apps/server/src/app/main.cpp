// The dedicated server's entry: read the settings, bind the game socket, connect the web panel and
// run the game loop until a stop is asked, then stop in order; or, when asked, only say how to use
// it or which version it is, or run an admin command on the panel's accounts.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/admin_command.hpp"
#include "app/control_and_listeners.hpp"
#include "app/fleet_refresh.hpp"
#include "app/settings.hpp"
#include "app/stored_records.hpp"
#include "app/usage.hpp"
#include "control/metrics.hpp"
#include "game/events.hpp"
#include "game/game.hpp"
#include "game/loop.hpp"
#include "game/socket_sink.hpp"
#include "game/startup.hpp"
#include "game/stop.hpp"
#include "query/query_server.hpp"
#include "store/checkpoint.hpp"
#include "store/database.hpp"
#include "store/retention.hpp"
#include "store/size_gauge.hpp"
#include "store/writer.hpp"
#include "sys/console.hpp"
#include "sys/env.hpp"
#include "sys/signals.hpp"
#include "sys/system_error.hpp"
#include "sys/termination_signal.hpp"

int main(int argc, char** argv) {
    using namespace dartem::app;
    namespace sys = dartem::sys;
    const dartem::game::TimePoint started =
        dartem::game::Clock::now();  // the panel's uptime counts from here
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const sys::EnvReader env = sys::process_environment();
    sys::ignore_broken_pipe();
    const InfoRequest info = requested_info(arguments);
    const Settings settings = read_settings(arguments, env);
    namespace store = dartem::store;
    const auto wall_now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    if (info == InfoRequest::None && is_admin_command(arguments)) {
        sys::ConsoleLines lines;
        return run_admin_command(arguments, settings.store, wall_now(), lines);
    }
    // Under Agones SIGTERM becomes an orderly shutdown; it must be blocked before any thread
    // starts, the console's writer included, so this step reports straight to the console.
    sys::ConsoleLines direct_console;
    const bool agones = info == InfoRequest::None && settings.agones &&
                        dartem::agones::prepare_agones(direct_console);
    // Without Agones SIGTERM and SIGINT are caught by this thread alone, which runs the loop, so
    // its receive is the call they cut short: blocked before any thread starts (each keeps them
    // blocked), let in again just before the loop turns. Under Agones its signal thread takes them.
    const bool caught = info == InfoRequest::None && !agones;
    std::optional<int> not_caught = caught ? sys::block_termination_signals() : std::nullopt;
    // Static, so the panel's threads may write through it for the life of the process.
    static sys::QueuedConsole console;
    if (caught && !not_caught) not_caught = sys::catch_termination_signals();
    if (not_caught) {
        console.err("Error: cannot catch SIGTERM and SIGINT: " +
                    sys::system_error_text(*not_caught));
        return 1;
    }
    switch (info) {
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

    for (const std::string& unusable : settings.unusable)
        console.err("Error: " + unusable);
    if (!settings.unusable.empty()) return 1;

    const store::UnixSeconds wall_start = wall_now();
    auto opened_records = open_records(settings.store, wall_start);
    if (const auto* error = std::get_if<std::string>(&opened_records)) {
        console.err("Error: " + *error);
        return 1;
    }
    StoredRecords records = std::get<StoredRecords>(std::move(opened_records));

    auto opened = dartem::game::open_game_socket(settings.game.bind_address,
                                                 settings.game.receive_buffer_kib);
    if (const auto* error = std::get_if<dartem::game::StartupError>(&opened)) {
        console.err("Error: " + error->text);
        return 1;
    }
    auto socket = std::get<sys::UdpSocket>(std::move(opened));
    console.out(dartem::game::startup_line(settings.game));
    console.out(dartem::game::receive_buffer_line(socket, settings.game.receive_buffer_kib));

    // Ready for Agones once the panel listens too; the game socket is bound by now.
    auto binds_done = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> on_listening;
    if (agones) on_listening = [binds_done] { binds_done->store(true, std::memory_order_release); };
    dartem::game::BanList bans;
    dartem::game::load_bans(bans, records.bans, started, wall_start);
    bans.changed = false;  // listed from the start below
    const std::uint64_t next_event_seq = records.events.empty() ? 1 : records.events.back().seq + 1;
    // A run that stopped in order wrote "stop" last; any other last event, and the run ended
    // without a stop (its open sessions were closed as "crash" when the records were opened).
    const bool ended_without_stop = !records.events.empty() && records.events.back().kind != "stop";
    // Static, like the console: the listeners' threads count into it for the life of the process.
    static ListenerCounts counts;
    auto control = create_control_and_start_listeners(
        settings, counts, console, started, std::move(on_listening),
        StoredLists{dartem::game::published_bans(bans), std::move(records.events),
                    std::move(records.audit), player_search(settings.store, records.reads),
                    std::move(records.accounts), records.database_bytes});
    console.count_drops_in(
        control.metrics()
            .counters[dartem::control::Counter("dartem_console_lines_dropped_total").index]);
    if (settings.query) {
        dartem::query::start_query_responder(*settings.query, control, counts.query, console);
    }
    if (agones) dartem::agones::start_agones(*settings.agones, binds_done, control, console);
    auto& counters = control.metrics().counters;
    auto& store_dropped = control.metrics().store_dropped;
    // Static, like the console: the panel's threads hand it records for the life of the process.
    // With a shared database the store thread also reads the bans again for the game.
    auto ban_inbox =
        store::is_shared(settings.store) ? std::make_shared<dartem::game::BanInbox>() : nullptr;
    static store::StoreWriter writer(
        records.database, console,
        store::WriterCounters{
            &counters[dartem::control::Counter("dartem_store_write_failures_total").index],
            &counters[dartem::control::Counter("dartem_store_writes_dropped_total").index],
            &store_dropped[dartem::control::index_in(dartem::control::STORE_DROPPED_KINDS, "chat")],
            &store_dropped[dartem::control::index_in(dartem::control::STORE_DROPPED_KINDS,
                                                     "other")],
            &control.kept_writes_waiting()});
    // Accounts are made by another process, the admin commands; a database in memory has none.
    if (store::outlives_process(settings.store)) {
        writer.run_every(ACCOUNT_RELOAD_INTERVAL, [control](store::SharedDatabase& database) {
            reload_accounts(database, control.accounts());
        });
    }
    if (ban_inbox) writer.run_every(FLEET_REFRESH_INTERVAL, fleet_refresh(ban_inbox, writer));
    if (settings.store.data_dir) {
        writer.run_every(store::CHECKPOINT_INTERVAL, store::checkpoint_task());
    }
    writer.run_every(store::RETENTION_INTERVAL,
                     store::retention_task(settings.store.retention, wall_now));
    writer.run_every(store::SIZE_GAUGE_INTERVAL,
                     store::size_gauge_task(control.metrics().database_bytes));
    if (const auto failed = writer.start()) {
        console.err("Error: cannot start the store thread: " +
                    sys::system_error_text(failed->error_number));
        return 1;
    }
    dartem::game::SocketSink sink(socket, control.metrics());
    dartem::game::Game game(sink, console, std::move(control), settings.game, started, env,
                            dartem::game::GameRecords{.records = &writer,
                                                      .ban_inbox = ban_inbox.get(),
                                                      .bans = std::move(bans),
                                                      .next_event_seq = next_event_seq,
                                                      .wall_at_start = wall_start});
    if (ended_without_stop) {
        dartem::game::note_event(game, started, "crash", 0, {}, {},
                                 std::string(dartem::game::ENDED_WITHOUT_STOP_TEXT));
    }
    dartem::game::note_event(game, started, "start");
    if (caught) sys::unblock_termination_signals();
    const dartem::game::StopRequest stop = dartem::game::run_game_loop(socket, game);
    console.out(store::drained_line(writer.finish(store::STOP_DRAIN_LIMIT)));
    if (agones) dartem::agones::tell_shutdown(*settings.agones);
    console.out("[dartem-server] stopped");
    console.finish();
    // The listeners' threads hold nothing worth finishing, and the statics they use stay as they
    // are: no destructor runs.
    std::_Exit(stop.exit_status);
}
