// The query port: its own UDP socket and thread, answering server queries from the player list
// the web panel reads.
#pragma once

#include <string>

#include "control/control_state.hpp"
#include "query/query_counters.hpp"
#include "query/query_view.hpp"
#include "sys/console.hpp"

namespace dartem::query {

struct QuerySettings {
    std::string bind_address;  // the game's host with the query port, as composed
    ServerIdentity identity;
};

// Binds the socket, prints where it answers and starts the thread that answers forever. A socket
// that cannot be bound or a thread that cannot start is reported on `console` and leaves the game
// running without a query port; false then. `counters` and `console` must outlive the process's
// threads.
bool start_query_responder(const QuerySettings& settings, control::SharedControl control,
                           QueryCounters& counters, sys::LineSink& console);

}  // namespace dartem::query
