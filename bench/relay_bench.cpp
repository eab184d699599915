// One PlayerState handled as the game loop handles it (its turn: decode, store, encode once, 15
// sends, the periodic run), with 15 other players present, into a recording sink; and the same
// through a real loopback socket, the copies sent with one sendto each or with one sendmmsg for
// all. Beside them, the ban check a join makes, with no bans and with 10,000, and the check of an
// account's token among 1 or 1,000 accounts.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include "app/control_and_listeners.hpp"
#include "base/sha256.hpp"
#include "control/accounts.hpp"

#include "dartem/net/codec.hpp"
#include "full_game.hpp"
#include "game/ban_inbox.hpp"
#include "game/bans.hpp"
#include "game/game.hpp"
#include "game/periodic.hpp"
#include "game/socket_sink.hpp"
#include "game/turn.hpp"
#include "http/request.hpp"
#include "loopback_endpoint.hpp"
#include "sys/console.hpp"
#include "sys/udp_socket.hpp"
#include "sys/unique_fd.hpp"
#include "webpanel/routes.hpp"

namespace dartem::game {
namespace {

using namespace std::chrono_literals;

// Keeps a copy of every datagram in fixed slots, as a socket would take the bytes.
class RecordingSink final : public DatagramSink {
  public:
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override {
        Slot& slot = slots_[count_++ % slots_.size()];
        slot.peer = peer;
        slot.size = std::min(datagram.size(), slot.bytes.size());
        std::memcpy(slot.bytes.data(), datagram.data(), slot.size);
    }
    std::size_t count() const { return count_; }

  private:
    struct Slot {
        sys::SocketAddress peer;
        std::array<std::uint8_t, 2048> bytes{};
        std::size_t size = 0;
    };
    std::array<Slot, 16> slots_{};
    std::size_t count_ = 0;
};

class SilentLog final : public sys::LineSink {
  public:
    void out(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
    void err(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

// The relay does not depend on the environment; the bench gives it none.
std::optional<std::string> no_environment(std::string_view) {
    return std::nullopt;
}

constexpr TimePoint BENCH_START = TimePoint{} + 1h;

// A game of the bench's own: 16 slots, a sink that keeps each datagram's bytes, a silent log.
struct BenchGame {
    explicit BenchGame(bool mirror = false, GameRecords kept = {})
        : control(app::initial_control_state("127.0.0.1:7777", mirror)),
          game(sink, log, control, GameSettings{.mirror_mode = mirror}, start, no_environment,
               std::move(kept)) {}
    RecordingSink sink;
    SilentLog log;
    const TimePoint start = BENCH_START;
    control::SharedControl control;
    Game game;
};

void relay_one_state(benchmark::State& bench, bool mirror) {
    BenchGame bench_game(mirror);
    Game& game = bench_game.game;
    const TimePoint start = bench_game.start;
    testing::fill_game(game, "player ", start);
    net::PlayerState state;
    state.pos = {100.5f, -200.25f, 30};
    state.vel = {3, 0, 0};
    state.heading = 90;
    state.seat = -128;
    state.hp = 200;
    const std::vector<std::uint8_t> datagram = net::encode_message(state);
    const sys::SocketAddress sender = testing::player_address(0);
    const TimePoint now = start + 50ms;

    for (auto _ : bench)
        handle_datagram(game, datagram, sender, now);
    bench.counters["sends/state"] =
        static_cast<double>(bench_game.sink.count()) / static_cast<double>(bench.iterations());
}

void BM_PlayerStateWith15Others(benchmark::State& bench) {
    relay_one_state(bench, false);
}
void BM_PlayerStateWith15OthersMirror(benchmark::State& bench) {
    relay_one_state(bench, true);
}

// A flood of another protocol version from 8 addresses while 16 players are present: what the
// turn costs for each datagram that is refused at the header.
void BM_WrongVersionDatagram(benchmark::State& bench) {
    BenchGame bench_game;
    Game& game = bench_game.game;
    const TimePoint start = bench_game.start;
    testing::fill_game(game, "player ", start);
    std::vector<std::uint8_t> datagram = net::encode_message(net::Ping{1});
    datagram[net::HEADER_SIZE - 2] = net::PROTOCOL_VERSION + 1;
    std::vector<sys::SocketAddress> flooders;
    for (int i = 0; i < 8; ++i) {
        flooders.push_back(sys::SocketAddress::from_ip(
            sys::parse_ipv4("127.0.1." + std::to_string(i + 1)).value(), 6000));
    }
    TimePoint now = start;
    std::size_t next = 0;
    for (auto _ : bench) {
        now += 20us;  // 50,000 a second
        handle_datagram(game, datagram, flooders[next], now);
        next = (next + 1) % flooders.size();
    }
}

// The socket sink with the default hand-over: one sendto per copy, as the server sent before.
class OneSendPerCopySink final : public DatagramSink {
  public:
    OneSendPerCopySink(sys::UdpSocket& socket, control::Metrics&) : socket_(socket) {}
    void send_to(const sys::SocketAddress& peer, std::span<const std::uint8_t> datagram) override {
        socket_.send_to(peer, datagram);
    }

  private:
    sys::UdpSocket& socket_;
};

template <class Sink>
void relay_through_socket(benchmark::State& bench) {
    auto bound = sys::UdpSocket::bind_first(
        {sys::SocketAddress::from_ip(sys::parse_ipv4("127.0.0.1").value(), 0)});
    if (!std::holds_alternative<sys::UdpSocket>(bound)) {
        bench.SkipWithError("cannot bind a loopback socket");
        return;
    }
    auto& socket = std::get<sys::UdpSocket>(bound);
    SilentLog log;
    const TimePoint start = TimePoint{} + 1h;
    control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
    Sink sink(socket, control.metrics());
    Game game(sink, log, control, {}, start, no_environment);
    // Each player's socket on its own loopback address; the bench empties them between runs.
    std::vector<std::unique_ptr<testing::LoopbackEndpoint>> players;
    std::vector<sys::SocketAddress> addresses;
    for (std::size_t i = 0; i < MAX_PLAYERS; ++i) {
        players.push_back(
            std::make_unique<testing::LoopbackEndpoint>(testing::player_address(i, 0)));
        addresses.push_back(players.back()->at);
    }
    testing::join_players(game, addresses, "player ", start);
    net::PlayerState state;
    state.seat = -128;
    state.hp = 200;
    const std::vector<std::uint8_t> datagram = net::encode_message(state);
    const sys::SocketAddress sender = players[0]->at;
    const TimePoint now = start + 50ms;

    // Emptied every few states, so every copy is really queued at its receiver and none is
    // dropped for a full buffer.
    constexpr std::int64_t DRAIN_EVERY = 32;
    std::int64_t since_drain = 0;
    for (auto _ : bench) {
        handle_datagram(game, datagram, sender, now);
        if (++since_drain == DRAIN_EVERY) {
            bench.PauseTiming();
            for (const auto& player : players)
                player->drain();
            since_drain = 0;
            bench.ResumeTiming();
        }
    }
    bench.SetItemsProcessed(bench.iterations() * 15);
}

void BM_PlayerStateThroughSocketOneSendtoPerCopy(benchmark::State& bench) {
    relay_through_socket<OneSendPerCopySink>(bench);
}
void BM_PlayerStateThroughSocketOneSendmmsg(benchmark::State& bench) {
    relay_through_socket<SocketSink>(bench);
}

// N addresses banned, none of them 127.0.0.200 or 127.0.0.201.
BanList bans_of(std::int64_t count, TimePoint now) {
    std::vector<store::BanRecord> records;
    for (std::int64_t i = 0; i < count; ++i) {
        records.push_back(
            store::BanRecord{fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256), "", "",
                             "", 0, std::nullopt});
    }
    BanList list;
    load_bans(list, records, now, 0);
    return list;
}

// The ban check a join makes, against 0 or 10,000 bans, for an address that is not banned.
void BM_JoinBanCheck(benchmark::State& bench) {
    const TimePoint now = TimePoint{} + 1h;
    const BanList list = bans_of(bench.range(0), now);
    const sys::IpAddress ip = sys::parse_ipv4("127.0.0.200").value();
    for (auto _ : bench)
        benchmark::DoNotOptimize(refuses_join(list, ip, now));
}

// A whole join datagram from a banned address, refused, among 0 or 10,000 other bans.
void BM_JoinFromABannedAddress(benchmark::State& bench) {
    BenchGame bench_game(false, GameRecords{.bans = bans_of(bench.range(0), BENCH_START)});
    Game& game = bench_game.game;
    const TimePoint start = bench_game.start;
    load_bans(game.bans, {store::BanRecord{"127.0.0.201", "", "", "", 0, std::nullopt}}, start, 0);
    const std::vector<std::uint8_t> datagram = net::encode_message(net::Join{"again"});
    const sys::SocketAddress sender =
        sys::SocketAddress::from_ip(sys::parse_ipv4("127.0.0.201").value(), 5000);
    const TimePoint now = start + 50ms;
    for (auto _ : bench)
        handle_datagram(game, datagram, sender, now);
}

// A periodic run of the game loop that takes a fleet's ban list read again by the store thread
// (0 or 10,000 bans, in place of as many): what the loop pays, the lists having been built on the
// store thread, which also frees the ones they replace.
void BM_PeriodicRunTakingRefreshedBans(benchmark::State& bench) {
    BanInbox inbox;
    BenchGame bench_game(
        false, GameRecords{.ban_inbox = &inbox, .bans = bans_of(bench.range(0), BENCH_START)});
    Game& game = bench_game.game;
    TimePoint now = bench_game.start;
    for (auto _ : bench) {
        bench.PauseTiming();
        RefreshedBans refreshed{bans_of(bench.range(0), now), {}, 0};
        refreshed.published = published_bans(refreshed.list);
        inbox.put(std::move(refreshed));
        now += PERIODIC_INTERVAL;
        bench.ResumeTiming();
        run_periodic_tasks(game, now);
    }
}

// The accounts' table of `count` accounts, each token the 64 hexadecimal digits of its number.
std::shared_ptr<const control::AccountTable> accounts_of(int count) {
    auto table = std::make_shared<control::AccountTable>();
    for (int i = 0; i < count; ++i) {
        table->emplace(base::sha256_hex(fmt::format("{:064x}", i)),
                       control::Account{fmt::format("user{}", i), control::Role::Moderator});
    }
    return table;
}

// An account's token checked as a panel request checks it: hashed, then looked up among 1 or
// 1,000 accounts.
void BM_AccountTokenCheck(benchmark::State& bench) {
    control::PublishedAccounts accounts;
    const auto count = static_cast<int>(bench.range(0));
    accounts.publish(accounts_of(count));
    const std::string token = fmt::format("{:064x}", count / 2);
    for (auto _ : bench)
        benchmark::DoNotOptimize(accounts.find(base::sha256_hex(token)));
}

// GET "/api/me" handled whole with the token of one of 1,000 accounts, for scale.
void BM_PanelRequestWithAnAccountsToken(benchmark::State& bench) {
    control::SharedControl control(app::initial_control_state("127.0.0.1:7777", false));
    control.accounts().publish(accounts_of(1000));
    http::HttpRequest request;
    request.method = "GET";
    request.path = "/api/me";
    request.host = "127.0.0.1:7778";
    request.authorization = "Bearer " + fmt::format("{:064x}", 500);
    const std::string panel_token(64, 'p');
    const auto now = control::Clock::now();
    for (auto _ : bench)
        benchmark::DoNotOptimize(webpanel::handle_request(request, control, panel_token, now));
}

BENCHMARK(BM_JoinBanCheck)->Arg(0)->Arg(10000);
BENCHMARK(BM_AccountTokenCheck)->Arg(1)->Arg(1000);
BENCHMARK(BM_PanelRequestWithAnAccountsToken);
BENCHMARK(BM_PeriodicRunTakingRefreshedBans)
    ->Arg(0)
    ->Arg(10000)
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinFromABannedAddress)->Arg(0)->Arg(10000);
BENCHMARK(BM_PlayerStateWith15Others);
BENCHMARK(BM_PlayerStateWith15OthersMirror);
BENCHMARK(BM_WrongVersionDatagram);
BENCHMARK(BM_PlayerStateThroughSocketOneSendtoPerCopy);
BENCHMARK(BM_PlayerStateThroughSocketOneSendmmsg);

}  // namespace
}  // namespace dartem::game

BENCHMARK_MAIN();
