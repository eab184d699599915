// The operator's records in SQLite, as the store thread and the panel use them: one write of each
// frequent kind (an event, a session opened and closed, a ban), in memory and in a file of the
// data folder, the reads of the panel and of a start (10,000 bans in force, the latest 1,000
// events, a search among 1,000 players with their notes), and the data folder's checkpoint.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "data_folder.hpp"
#include "store/database.hpp"

namespace dartem::store {
namespace {

constexpr UnixSeconds NOW = 1'700'000'000;

// The database the settings name, or the benchmark skipped with the reason.
template <class Use>
void with_database(benchmark::State& state, const StoreSettings& settings, Use use) {
    auto opened = open_database(settings);
    if (auto* error = std::get_if<StoreError>(&opened)) {
        state.SkipWithError(error->text.c_str());
        return;
    }
    Database& database = *std::get<0>(opened);
    use(database);
}

// In memory for argument 0, in a file of a fresh data folder for 1.
template <class Use>
void in_place_of(benchmark::State& state, Use use) {
    if (state.range(0) == 0) {
        with_database(state, StoreSettings{}, use);
        return;
    }
    const e2e::DataFolder folder;
    with_database(state, StoreSettings{folder.path}, use);
}

std::string ip_of(std::int64_t n) {
    return fmt::format("10.{}.{}.{}", n >> 16, (n >> 8) & 255, n & 255);
}

void check(benchmark::State& state, const std::optional<StoreError>& failed) {
    if (failed) state.SkipWithError(failed->text.c_str());
}

void BM_StoreAddEvent(benchmark::State& state) {
    in_place_of(state, [&](Database& database) {
        std::uint64_t seq = 0;
        for (auto _ : state) {
            ++seq;
            check(state, database.apply(AddEvent{EventRecord{seq, NOW, "chat", 3, "Ala",
                                                             "127.0.0.2", "a line of chat"}}));
        }
    });
}

void BM_StoreOpenAndCloseSession(benchmark::State& state) {
    in_place_of(state, [&](Database& database) {
        std::uint64_t id = 0;
        for (auto _ : state) {
            ++id;
            check(state, database.apply(OpenSession{id, "Ala", "127.0.0.2", NOW}));
            check(state, database.apply(CloseSession{id, NOW + 60, "timeout"}));
        }
    });
}

void BM_StorePutBan(benchmark::State& state) {
    in_place_of(state, [&](Database& database) {
        std::int64_t n = 0;
        for (auto _ : state) {
            check(state, database.apply(PutBan{BanRecord{ip_of(n++ % 1000), "Ala", "spam", "panel",
                                                         NOW, NOW + 3600}}));
        }
    });
}

void BM_StoreBansInForce(benchmark::State& state) {
    with_database(state, StoreSettings{}, [&](Database& database) {
        for (std::int64_t n = 0; n < 10000; ++n) {
            check(state, database.apply(PutBan{BanRecord{
                             ip_of(n), "name", "reason", "panel", NOW,
                             n % 2 == 0 ? std::optional<UnixSeconds>(NOW + 3600) : std::nullopt}}));
        }
        std::size_t bans = 0;
        for (auto _ : state) {
            auto found = database.bans_in_force(NOW);
            bans = std::get<0>(found).size();
            benchmark::DoNotOptimize(found);
        }
        state.counters["bans"] = static_cast<double>(bans);
    });
}

void BM_StoreRecentEvents(benchmark::State& state) {
    with_database(state, StoreSettings{}, [&](Database& database) {
        for (std::uint64_t seq = 1; seq <= 5000; ++seq) {
            check(state, database.apply(
                             AddEvent{EventRecord{seq, NOW, "join", 1, "Ala", "127.0.0.2", ""}}));
        }
        for (auto _ : state) {
            auto found = database.recent_events(1000);
            benchmark::DoNotOptimize(found);
        }
    });
}

void BM_StoreFindPlayers(benchmark::State& state) {
    with_database(state, StoreSettings{}, [&](Database& database) {
        for (std::uint64_t id = 1; id <= 1000; ++id) {
            const std::string name = fmt::format("player{}", id);
            const std::string ip = ip_of(static_cast<std::int64_t>(id));
            check(state, database.apply(OpenSession{id, name, ip, NOW}));
            check(state, database.apply(CloseSession{id, NOW + 60, "timeout"}));
            check(state, database.apply(AddNote{name, ip, "a note", "panel", NOW}));
        }
        std::size_t players = 0;
        for (auto _ : state) {
            auto found = database.find_players("player1", NOW + 100, 200);
            players = std::get<0>(found).size();
            benchmark::DoNotOptimize(found);
        }
        state.counters["players"] = static_cast<double>(players);
    });
}

// The store thread's checkpoint of a data folder's log, with nothing new in it and after 10 or
// 100 bans written since the last one (the bans are not timed).
void BM_StoreCheckpoint(benchmark::State& state) {
    const e2e::DataFolder folder;
    with_database(state, StoreSettings{folder.path}, [&](Database& database) {
        std::int64_t n = 0;
        for (auto _ : state) {
            state.PauseTiming();
            for (std::int64_t i = 0; i < state.range(0); ++i) {
                check(state, database.apply(PutBan{
                                 BanRecord{ip_of(n++ % 1000), "Ala", "spam", "panel", NOW, NOW}}));
            }
            state.ResumeTiming();
            check(state, database.checkpoint());
        }
    });
}

BENCHMARK(BM_StoreAddEvent)->Arg(0)->Arg(1);
BENCHMARK(BM_StoreOpenAndCloseSession)->Arg(0)->Arg(1);
BENCHMARK(BM_StorePutBan)->Arg(0)->Arg(1);
BENCHMARK(BM_StoreBansInForce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRecentEvents)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreFindPlayers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StoreCheckpoint)->Arg(0)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace dartem::store

BENCHMARK_MAIN();
