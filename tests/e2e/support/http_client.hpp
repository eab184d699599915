// A raw TCP client for the web panel: it sends exactly the bytes a test gives and reads the
// reply until the server closes, so tests see the wire as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/owned_fd.hpp"

namespace dartem::e2e {

class TcpClient {
  public:
    // Connects to host:port (a numeric IPv4 address), from `source` when one is given; check
    // `connected()`.
    TcpClient(const std::string& host, std::uint16_t port, const std::string& source = {});

    bool connected() const { return fd_.valid(); }
    bool send(std::string_view bytes);
    // Ends the sending side: the server reads an end of stream, the reply can still come.
    void shut_down_sending();

    // Everything received until the server closes the connection, or nothing when it is still
    // open at the deadline.
    std::optional<std::string> read_until_close(std::chrono::milliseconds deadline);
    // Appends what arrives before the deadline to `received`; true once the server has closed.
    // What was read is kept however the wait ends, so a reply that comes just before one
    // deadline and its close just after still arrives whole over two waits.
    bool read_into_until_close(std::string& received, std::chrono::milliseconds deadline);

  private:
    OwnedFd fd_;
};

struct HttpReply {
    std::string status_line;  // "HTTP/1.1 200 OK"
    std::string head;         // the whole head, blank line included
    std::string body;
};

// Splits raw reply bytes at the first blank line.
HttpReply split_reply(const std::string& raw);

// Sends one request on a fresh connection and returns the raw reply bytes ("" when the server
// did not close within 5 seconds, or the connection failed).
std::string exchange(const std::string& host, std::uint16_t port, std::string_view request);

// A request with the usual head: Host, and for a body Content-Type and Content-Length.
std::string http_request(std::string_view method, std::string_view path, std::uint16_t port,
                         std::string_view body = {}, std::string_view extra_headers = {});

// On the loopback panel at `port`: the body of a GET, and the whole reply to a POST of `body`.
std::string get_body(std::uint16_t port, std::string_view path);
std::string post_reply(std::uint16_t port, std::string_view path, std::string_view body);

// The panel's whole reply to an accepted command.
inline const std::string OK_REPLY =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\n{\"ok\":true}";

}  // namespace dartem::e2e
