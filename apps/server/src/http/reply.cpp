#include "http/reply.hpp"

#include <fmt/format.h>

#include "sys/tcp_socket.hpp"

namespace dartem::http {

Reply bad_request_reply() {
    return {"400 Bad Request", "application/json", "{\"error\":\"bad_request\"}"};
}

std::string response_head(const Reply& reply) {
    return fmt::format(
        "HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n",
        reply.status, reply.content_type, reply.body.size(), reply.headers);
}

void write_response(const sys::UniqueFd& socket, const Reply& reply) {
    // A failed head still leaves the body to try; neither failure is reported.
    sys::send_all(socket, response_head(reply));
    sys::send_all(socket, reply.body);
}

}  // namespace dartem::http
