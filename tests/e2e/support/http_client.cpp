#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace dartem::e2e {

// A failure at any step leaves the client without a socket, so check connected() before use. A
// source address is bound with port 0: the system picks the port, and the server sees the
// connection come from that address.
TcpClient::TcpClient(const std::string& host, std::uint16_t port, const std::string& source) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return;
    fd_ = OwnedFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_.valid()) return;
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            fd_.reset();
            return;
        }
    }
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        fd_.reset();
    }
}

bool TcpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL
        // turns a write to a closed connection into an error; otherwise SIGPIPE would end the test
        // process.
        const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TcpClient::shut_down_sending() {
    ::shutdown(fd_.get(), SHUT_WR);
}

std::optional<std::string> TcpClient::read_until_close(std::chrono::milliseconds deadline) {
    std::string received;
    if (!read_into_until_close(received, deadline)) return std::nullopt;
    return received;
}

bool TcpClient::read_into_until_close(std::string& received, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd waiting{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // A reset after the server closed with unread bytes still means closed.
        if (n <= 0) return true;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

HttpReply split_reply(const std::string& raw) {
    HttpReply reply;
    const std::size_t line_end = raw.find("\r\n");
    reply.status_line = raw.substr(0, line_end);
    const std::size_t head_end = raw.find("\r\n\r\n");
    // Without a blank line the whole text counts as head and the body stays empty. Otherwise the 4
    // bytes of the blank line stay with the head: "HTTP/1.1 200 OK\r\n\r\nhi" gives the body "hi".
    if (head_end == std::string::npos) {
        reply.head = raw;
        return reply;
    }
    reply.head = raw.substr(0, head_end + 4);
    reply.body = raw.substr(head_end + 4);
    return reply;
}

// Depends on the server closing after its reply: a connection held open for five seconds gives "",
// just as a failed connect or send does.
std::string exchange(const std::string& host, std::uint16_t port, std::string_view request) {
    TcpClient client(host, port);
    if (!client.connected() || !client.send(request)) return "";
    return client.read_until_close(std::chrono::seconds(5)).value_or("");
}

std::string http_request(std::string_view method, std::string_view path, std::uint16_t port,
                         std::string_view body, std::string_view extra_headers) {
    std::string request;
    request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    request.append("Host: 127.0.0.1:").append(std::to_string(port)).append("\r\n");
    // Each extra header must bring its own "\r\n", as nothing is added here.
    request.append(extra_headers);
    // A POST with no body still states Content-Length: 0, so the server knows that nothing
    // follows.
    if (!body.empty() || method == "POST") {
        request.append("Content-Type: application/json\r\nContent-Length: ")
            .append(std::to_string(body.size()))
            .append("\r\n");
    }
    request.append("\r\n").append(body);
    return request;
}

std::string get_body(std::uint16_t port, std::string_view path) {
    return split_reply(exchange("127.0.0.1", port, http_request("GET", path, port))).body;
}

std::string post_reply(std::uint16_t port, std::string_view path, std::string_view body) {
    return exchange("127.0.0.1", port, http_request("POST", path, port, body));
}

}  // namespace dartem::e2e
