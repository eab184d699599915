/*
 * Runs the query port on a detached thread of its own. Startup binds the socket, hands it to the
 * thread with copies of what it needs, and reports the outcome on the console. The thread then
 * loops: receive a datagram, let the responder decide, send the reply if there is one. The
 * challenges and budgets belong to that thread alone and so need no lock; the shared game state is
 * read under its lock.
 */
#include "query/query_server.hpp"

#include <array>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "query/a2s.hpp"
#include "query/responder.hpp"
#include "sys/secure_random.hpp"
#include "sys/system_error.hpp"
#include "sys/thread.hpp"
#include "sys/udp_socket.hpp"

namespace dartem::query {

namespace {

// Larger than the largest request, so a longer datagram, cut to it, never parses as one.
constexpr std::size_t RECEIVE_BUFFER_SIZE = 64;

// When the system yields no random bytes the result is nothing, never the zeroed array, so no
// predictable challenge goes out.
std::optional<std::uint32_t> secure_challenge() {
    std::array<std::uint8_t, 4> bytes{};
    if (!sys::fill_secure_random(bytes)) return std::nullopt;
    return read_u32(bytes);
}

[[noreturn]] void answer_forever(sys::UdpSocket& socket, const ServerIdentity& identity,
                                 const control::SharedControl& control, QueryCounters& counters) {
    QueryGuard guard{ChallengeTable(), ReplyBudget(), secure_challenge};
    std::array<std::uint8_t, RECEIVE_BUFFER_SIZE> buffer{};
    // Called by the responder only for a request that gets an answer, so other datagrams never
    // take the control lock. The view is a copy, and the reply is encoded after the lock is
    // released.
    const auto view = [&control] {
        return control.with_lock([](const control::ControlState& state) { return view_of(state); });
    };
    for (;;) {
        auto received = socket.receive_from(buffer);
        // A failed receive drops this round only; the port goes on serving.
        if (std::holds_alternative<sys::SystemError>(received)) continue;
        const auto& datagram = std::get<sys::Datagram>(received);
        const std::vector<std::uint8_t> reply =
            respond(guard, counters, std::span<const std::uint8_t>(buffer.data(), datagram.size),
                    datagram.from, Clock::now(), identity, view);
        // An empty reply means silence, for malformed and refused requests alike.
        if (!reply.empty()) socket.send_to(datagram.from, reply);
    }
}

}  // namespace

bool start_query_responder(const QuerySettings& settings, control::SharedControl control,
                           QueryCounters& counters, sys::LineSink& console) {
    const auto fail = [&](const std::string& reason) {
        console.err(
            fmt::format("[dartem-query] failed to bind {}: {}", settings.bind_address, reason));
        return false;
    };
    // Binding happens here and not on the thread, so that the caller learns of a failure from the
    // return value.
    auto bound = sys::bind_udp(settings.bind_address);
    if (const auto* error = std::get_if<sys::BindError>(&bound)) return fail(error->text);
    auto socket = std::make_shared<sys::UdpSocket>(std::get<sys::UdpSocket>(std::move(bound)));
    // The closure shares ownership of the socket and holds its own identity and control, as the
    // thread runs on after this function returns. Only the counters are held by reference.
    const auto started = sys::start_detached_thread(
        "dartem-query", [socket, identity = settings.identity, control = std::move(control),
                         &counters] { answer_forever(*socket, identity, control, counters); });
    // A value here is the error: `started` is empty when the thread runs.
    if (started) {
        console.err(fmt::format("[dartem-query] no thread for the query port: {}",
                                sys::system_error_text(started->error_number)));
        return false;
    }
    console.out(
        fmt::format("[dartem-query] answering server queries on {}", settings.bind_address));
    return true;
}

}  // namespace dartem::query
