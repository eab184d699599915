// The one reply of a connection and how it is written: a head of exactly Content-Type,
// Content-Length and "Connection: close", then the body.
#pragma once

#include <string>
#include <string_view>

#include "sys/unique_fd.hpp"

namespace dartem::http {

struct Reply {
    std::string_view status;
    std::string_view content_type;
    std::string body;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// 400 {"error":"bad_request"}: a request whose length cannot be trusted or whose body did not
// arrive whole, answered before anything looks at it.
Reply bad_request_reply();

// The head carries exactly Content-Type, Content-Length and "Connection: close".
std::string response_head(const Reply& reply);

// Head, then body, each written whole; errors are ignored, the caller closes the connection.
void write_response(const sys::UniqueFd& socket, const Reply& reply);

}  // namespace dartem::http
