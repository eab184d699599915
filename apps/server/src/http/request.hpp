// Reading the one request of a connection (the panel's, the metrics listener's) and parsing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace dartem::http {

inline constexpr std::size_t REQUEST_BUFFER_SIZE = 8192;

struct HttpRequest {
    std::string method;
    std::string path = "/";
    std::string host;
    std::string origin;
    std::string content_type;
    std::string authorization;
    std::string body;
    std::string peer{};  // the client's IP address, set by the connection, not read from the bytes
    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// One receive into the given area: the byte count (0 when the peer has closed), or nothing on an
// error or timeout. A socket in production, a script of segments in tests.
using ReceiveBytes = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;

// Receives once; while the head announces a Content-Length, receives on into the same buffer
// until that body has arrived, the buffer is full, the peer closes or a receive fails. Nothing
// when the first receive fails or the bytes hold no request line.
std::optional<HttpRequest> read_request(const ReceiveBytes& receive);

// Nothing only when there is no request line at all.
std::optional<HttpRequest> parse_request(std::span<const std::uint8_t> bytes);

}  // namespace dartem::http
