// A small HTTP/1.1 client for calls to services on this host (the Agones SDK server): one
// request per connection, "Connection: close", the answer's status code and nothing more. No
// proxy from the environment, no redirects, no signals.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::http {

struct ClientRequest {
    std::string_view method;
    std::string_view path;
    std::string_view content_type;
    std::string_view body;
};

struct CallLimits {
    std::chrono::milliseconds connect{1000};  // per address tried
    std::chrono::milliseconds whole{2000};    // connect, send and the answer's head together
};

// The request head as sent: request line, Host, Content-Type, Content-Length, "Connection: close".
std::string request_head(std::string_view host, const ClientRequest& request);

// The status code of a response head's status line ("HTTP/1.1 200 OK"), or nothing when the
// line is not one.
std::optional<int> status_code(std::string_view head);

// Sends `request` to `address` ("localhost:9358": host:port, each address of the host tried in
// order) and reads the answer's head; its status code, or nothing when no answer came within
// the limits.
std::optional<int> call(const std::string& address, const ClientRequest& request,
                        const CallLimits& limits = {});

}  // namespace dartem::http
