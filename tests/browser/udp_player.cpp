// A game client for the browser tests: joins the server under a name, reports a player state about
// 20 times a second, and prints every message it receives as one JSON line.
//
//   udp_player SERVER_IP:PORT NAME [SOURCE_IP]
//
// Standard input takes one command per line; end of input ends the program:
//   state PX PY PZ VX VY VZ HEADING PED VEH WEAPON SEAT MOVE HP VEH_FLAGS
// (hashes and flags in decimal or with 0x). Standard output carries {"kind":"Ready","addr":...}
// once the socket is bound, then one line per received message, hashes written as "0x..." text.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "dartem/net/codec.hpp"
#include "dartem/net/message.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace net = dartem::net;

// Runs a scripted player over UDP, driven by standard input and observed through standard output.
// After binding its socket, main loops on one poll over both descriptors: a timer sends Join until
// the first Welcome arrives and the current PlayerState from then on. Received datagrams go
// through decode_message and message_json to print_line. A command line sends nothing itself: it
// replaces the state that the next beat reports. All of this is one thread, so the state and the
// send time are plain locals of main.
constexpr auto STATE_INTERVAL = std::chrono::milliseconds(50);
constexpr auto JOIN_RETRY = std::chrono::milliseconds(500);

// Closes the descriptor on each way out of main. Copying is deleted because two owners would close
// the same number twice; a negative value, as from a failed socket call, is left alone.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Takes dotted-decimal text only, as inet_pton looks up no names. Port 0 is allowed here and
// leaves the choice to the system at bind.
std::optional<sockaddr_in> parse_ipv4(const std::string& ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return std::nullopt;
    return addr;
}

std::optional<sockaddr_in> parse_endpoint(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    // strtol gives 0 when no digits follow the colon, and the range check below then refuses it.
    const long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) return std::nullopt;
    return parse_ipv4(text.substr(0, colon), static_cast<std::uint16_t>(port));
}

std::string endpoint_text(const sockaddr_in& addr) {
    std::array<char, INET_ADDRSTRLEN> ip{};
    ::inet_ntop(AF_INET, &addr.sin_addr, ip.data(), ip.size());
    return std::string(ip.data()) + ":" + std::to_string(ntohs(addr.sin_port));
}

void print_line(const json& line) {
    // Names and texts come off the wire and may not be valid UTF-8: the replace handler
    // substitutes the bad bytes, where the default one would throw. Indent -1 keeps the object on
    // one line.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Output into a pipe is fully buffered, so without the flush a waiting reader would not see
    // the line yet.
    std::fflush(stdout);
}

// Text, because a reader that keeps numbers as doubles, as JavaScript does, loses digits above
// 2^53. There is no padding: 0x0A0B0C0D becomes "0xa0b0c0d".
std::string hash_text(std::uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

json vec_json(const net::Vec3& v) {
    return json::array({v.x, v.y, v.z});
}

// Each alternative of net::Message has its overload of this function; message_json chooses by
// type, so a kind without one does not compile.
json fields(const net::Join& m) {
    return {{"name", m.name}};
}
json fields(const net::Welcome& m) {
    return {{"player_id", m.player_id},
            {"hour", m.hour},
            {"minute", m.minute},
            {"weather_hash", hash_text(m.weather_hash)}};
}
// Leaves out opaque32, opaque_a and opaque_b.
json fields(const net::PlayerState& m) {
    return {{"player_id", m.player_id},
            {"pos", vec_json(m.pos)},
            {"aim_target", vec_json(m.aim_target)},
            {"vel", vec_json(m.vel)},
            {"heading", m.heading},
            {"ped_hash", hash_text(m.ped_hash)},
            {"veh_hash", hash_text(m.veh_hash)},
            {"weapon_hash", hash_text(m.weapon_hash)},
            {"seat", m.seat},
            {"move_state", m.move_state},
            {"hp", m.hp},
            {"veh_flags", m.veh_flags},
            {"level", m.level}};
}
json fields(const net::WorldState& m) {
    return {{"hour", m.hour},
            {"minute", m.minute},
            {"weather_hash", hash_text(m.weather_hash)},
            {"level", m.level}};
}
json fields(const net::Chat& m) {
    return {{"player_id", m.player_id}, {"name", m.name}, {"text", m.text}};
}
json fields(const net::PlayerLeft& m) {
    return {{"player_id", m.player_id}};
}
json fields(const net::Ping& m) {
    return {{"token", m.token}};
}
json fields(const net::Pong& m) {
    return {{"token", m.token}};
}
json fields(const net::Action& m) {
    return {{"target_id", m.target_id}, {"action", m.action}};
}
json fields(const net::Impact& m) {
    return {{"target_id", m.target_id},
            {"damage", m.damage},
            {"weapon_hash", hash_text(m.weapon_hash)},
            {"bone", m.bone}};
}
json fields(const net::PlayerInfo& m) {
    return {{"player_id", m.player_id}, {"name", m.name}};
}
json fields(const net::PlayerAux& m) {
    return {{"player_id", m.player_id}};
}
json fields(const net::ObjectBatch& m) {
    return {{"player_id", m.player_id}, {"records", m.records.size()}};
}
json fields(const net::ValueList& m) {
    return {{"player_id", m.player_id}, {"values", m.values}};
}
json fields(const net::PairList& m) {
    return {{"player_id", m.player_id}, {"pairs", m.pairs.size()}};
}

// The order must be that of the alternatives in net::Message, since message.index() is the
// subscript. A surplus name does not compile, but a kind added to the variant leaves an empty name
// at the end until it is entered here.
constexpr std::array<std::string_view, std::variant_size_v<net::Message>> KIND_NAMES = {
    "Join",       "Welcome",   "PlayerState", "WorldState", "Chat",
    "PlayerLeft", "Ping",      "Pong",        "Action",     "Impact",
    "PlayerInfo", "PlayerAux", "ObjectBatch", "ValueList",  "PairList"};

json message_json(const net::Message& message) {
    json line = std::visit([](const auto& m) { return fields(m); }, message);
    line["kind"] = KIND_NAMES[message.index()];
    return line;
}

// "state ..." sets every field the admin page shows; anything else is reported and ignored.
std::optional<net::PlayerState> parse_state_command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word != "state") return std::nullopt;
    // Built from a default state, not the current one, so what the command does not carry, such as
    // aim_target, returns to its default.
    net::PlayerState s;
    // Read as text first: stream extraction takes integers as decimal by default, and an int8_t as
    // a single character.
    std::array<std::string, 7> hashes;  // ped veh weapon seat move hp veh_flags
    in >> s.pos.x >> s.pos.y >> s.pos.z >> s.vel.x >> s.vel.y >> s.vel.z >> s.heading;
    for (auto& h : hashes)
        in >> h;
    // One check covers all the reads, as a failed stream stays failed. A line with fewer than
    // fourteen values ends here.
    if (!in) return std::nullopt;
    // Base 0 goes by the prefix: "0x1F" and "31" both give 31, while "010" is octal and gives 8.
    auto number = [](const std::string& t) { return std::strtoll(t.c_str(), nullptr, 0); };
    // Unsigned conversion, because strtoll would stop at 0x7FFFFFFFFFFFFFFF and spoil hashes with
    // the top bit set.
    s.ped_hash = std::strtoull(hashes[0].c_str(), nullptr, 0);
    s.veh_hash = std::strtoull(hashes[1].c_str(), nullptr, 0);
    s.weapon_hash = static_cast<std::uint32_t>(number(hashes[2]));
    s.seat = static_cast<std::int8_t>(number(hashes[3]));
    s.move_state = static_cast<std::uint8_t>(number(hashes[4]));
    s.hp = static_cast<std::uint16_t>(number(hashes[5]));
    s.veh_flags = static_cast<std::uint8_t>(number(hashes[6]));
    return s;
}

// One message is one datagram, with no retry here: the next state follows on the next beat, and
// main repeats a Join until it is answered.
void send_message(int fd, const sockaddr_in& to, const net::Message& message) {
    const std::vector<std::uint8_t> bytes = net::encode_message(message);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: udp_player SERVER_IP:PORT NAME [SOURCE_IP]\n", stderr);
        return 2;
    }
    const auto server = parse_endpoint(argv[1]);
    const auto source = parse_ipv4(argc > 3 ? argv[3] : "127.0.0.1", 0);
    if (!server || !source) {
        std::fputs("udp_player: bad address\n", stderr);
        return 2;
    }
    const std::string name = argv[2];

    const Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    if (sock.fd < 0 ||
        ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&*source), sizeof *source) != 0) {
        std::perror("udp_player: bind");
        return 1;
    }
    // Asked after bind, when the port the system chose for port 0 is known.
    sockaddr_in local{};
    socklen_t local_len = sizeof local;
    ::getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &local_len);
    print_line({{"kind", "Ready"}, {"addr", endpoint_text(local)}});

    net::PlayerState state;
    state.seat = -128;
    state.hp = 200;
    bool welcomed = false;
    bool input_open = true;
    auto next_send = Clock::now();
    std::string pending_input;
    std::array<std::uint8_t, 2048> buffer{};

    while (input_open) {
        const auto now = Clock::now();
        if (now >= next_send) {
            if (welcomed) {
                send_message(sock.fd, *server, state);
                // On a fixed beat, as a game's tick: a late wake-up on a loaded machine makes the
                // next state come sooner, not every later one, so the rate stays 20 a second. A
                // wake-up later than a whole beat drops the missed ones rather than bursting them.
                next_send += STATE_INTERVAL;
                // With a beat due at 100 ms, waking at 120 sets the next to 150. Waking at 170
                // would also give 150, already past, so it becomes 220.
                if (next_send <= now) next_send = now + STATE_INTERVAL;
            } else {
                send_message(sock.fd, *server, net::Join{name});
                next_send = now + JOIN_RETRY;
            }
        }
        // Rounded down to whole milliseconds, so poll may return just before the beat; the loop
        // then passes again until it is due.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_send - now);
        std::array<pollfd, 2> fds{{{STDIN_FILENO, POLLIN, 0}, {sock.fd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0))) < 0) {
            continue;
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::recv(sock.fd, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                const auto message =
                    net::decode_message({buffer.data(), static_cast<std::size_t>(n)});
                if (message) {
                    // Repeated Joins may bring more than one Welcome. Later ones are printed but
                    // must not disturb the beat.
                    if (std::holds_alternative<net::Welcome>(*message) && !welcomed) {
                        welcomed = true;
                        // Drops what is left of the Join retry, so the first state goes out on the
                        // next pass.
                        next_send = Clock::now();
                    }
                    print_line(message_json(*message));
                }
            }
        }
        // A closed pipe may show as POLLHUP without POLLIN; the read then returns 0 and ends the
        // loop.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            std::array<char, 512> chunk{};
            const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
            if (n <= 0) {
                input_open = false;
                continue;
            }
            pending_input.append(chunk.data(), static_cast<std::size_t>(n));
            // A read may bring several lines or part of one. Complete lines are taken from the
            // front, and the rest waits for the next read.
            for (auto eol = pending_input.find('\n'); eol != std::string::npos;
                 eol = pending_input.find('\n')) {
                const std::string line = pending_input.substr(0, eol);
                pending_input.erase(0, eol + 1);
                if (const auto parsed = parse_state_command(line)) {
                    state = *parsed;
                } else {
                    print_line({{"kind", "BadCommand"}, {"line", line}});
                }
            }
        }
    }
    return 0;
}
