// The one reply of a connection and how it is written: a head of Content-Type, Content-Length
// and "Connection: close" (exactly those for every reply of the API), then the body.
#pragma once

#include <string>
#include <string_view>

#include "sys/unique_fd.hpp"

namespace dartem::http {

struct Reply {
    std::string_view status;
    std::string_view content_type;
    std::string body;
    // Further header lines, each ending in CRLF, after "Connection: close": the admin page's files
    // (what the browser may run and show) and a lock-out's refusal (when to try again).
    std::string headers{};
    friend bool operator==(const Reply&, const Reply&) = default;
};

// 400 {"error":"bad_request"}: a request whose length cannot be trusted or whose body did not
// arrive whole, answered before anything looks at it.
Reply bad_request_reply();

// The head carries Content-Type, Content-Length, "Connection: close", then the reply's own headers.
std::string response_head(const Reply& reply);

// Head, then body, each written whole; errors are ignored, the caller closes the connection.
void write_response(const sys::UniqueFd& socket, const Reply& reply);

}  // namespace dartem::http
