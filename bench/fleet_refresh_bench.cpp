// What the store thread of a fleet's server spends reading the bans again: the read of every ban
// in force from PostgreSQL and the game's list built from it, for a database of 10,000 bans.
// Needs a PostgreSQL the benchmark may fill (its bans table is emptied first):
//   DARTEM_BENCH_DATABASE_URL=postgresql://USER:PASSWORD@127.0.0.1:PORT/DB
//   dartem-fleet-refresh-bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/fleet_refresh.hpp"
#include "game/ban_inbox.hpp"
#include "store/database.hpp"
#include "store/postgresql_module.hpp"
#include "store/writer.hpp"
#include "sys/console.hpp"
#include "sys/shared_library.hpp"

namespace {

using namespace dartem;

constexpr int BANS = 10000;

void BM_FleetBanRefresh(benchmark::State& state) {
    const char* url = std::getenv("DARTEM_BENCH_DATABASE_URL");
    if (url == nullptr) {
        state.SkipWithError("DARTEM_BENCH_DATABASE_URL is not set");
        return;
    }
    auto loaded = sys::SharedLibrary::open(DARTEM_POSTGRESQL_MODULE);
    if (auto* reason = std::get_if<std::string>(&loaded)) {
        state.SkipWithError(reason->c_str());
        return;
    }
    const auto& library = std::get<sys::SharedLibrary>(loaded);
    const auto entry = reinterpret_cast<store::PostgresqlModuleEntryFunction>(
        library.symbol(store::POSTGRESQL_MODULE_ENTRY));
    auto opened = entry()->open(url, "bench");
    if (auto* error = std::get_if<store::StoreError>(&opened)) {
        state.SkipWithError(error->text.c_str());
        return;
    }
    auto shared = std::make_shared<store::SharedDatabase>(
        std::get<std::unique_ptr<store::Database>>(std::move(opened)));
    const store::UnixSeconds now = std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
    shared->with_lock([&](store::Database& database) {
        auto earlier = database.bans_in_force(now);
        if (auto* bans = std::get_if<std::vector<store::BanRecord>>(&earlier)) {
            for (const store::BanRecord& ban : *bans)
                database.apply(store::DropBan{ban.ip});
        }
        for (int n = 0; n < BANS; ++n) {
            const std::string ip = fmt::format("10.{}.{}.{}", n >> 16, (n >> 8) & 255, n & 255);
            database.apply(store::PutBan{store::BanRecord{
                ip, "name", "reason", "panel", now,
                n % 2 == 0 ? std::optional<store::UnixSeconds>(now + 3600) : std::nullopt}});
        }
    });
    sys::ConsoleLines console;
    const store::StoreWriter writer(shared, console, store::WriterCounters{});
    auto inbox = std::make_shared<game::BanInbox>();
    std::size_t taken = 0;
    for (auto _ : state) {
        // A fresh task each time, so every read is handed over as a changed list would be.
        app::fleet_refresh(inbox, writer)(*shared);
        state.PauseTiming();
        auto refreshed = inbox->take();
        taken = refreshed ? refreshed->list.bans.size() : 0;
        state.ResumeTiming();
    }
    state.counters["bans"] = static_cast<double>(taken);
}
BENCHMARK(BM_FleetBanRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
