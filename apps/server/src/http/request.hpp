// Reading the one request of a connection (the panel's, the metrics listener's) and parsing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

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
    // Every X-Forwarded-For line, and every Forwarded line, joined by commas in their order;
    // nothing when none came. Believed only from a trusted proxy (http/forwarded.hpp).
    std::optional<std::string> forwarded_for{};
    std::optional<std::string> forwarded{};
    // The client's IP address, set by the connection, never read from the bytes: the peer's, or
    // for a trusted proxy's connection the client its forwarding headers name.
    std::string peer{};
    friend bool operator==(const HttpRequest&, const HttpRequest&) = default;
};

// One receive into the given area: the byte count (0 when the peer has closed), or nothing on an
// error or timeout. A socket in production, a script of segments in tests.
using ReceiveBytes = std::function<std::optional<std::size_t>(std::span<std::uint8_t>)>;

// Nothing came, or nothing that has a request line: closed without a reply.
struct NoRequest {
    friend bool operator==(const NoRequest&, const NoRequest&) = default;
};
// A head that does not end within the buffer, or whose Content-Length is not one decimal number
// that fits the buffer (absent, negative, signed, too large or given twice with two values), or
// whose body did not arrive whole before the peer closed or the deadline: answered 400 and never
// handled. `path` is the request's.
struct BadRequest {
    std::string path;
    friend bool operator==(const BadRequest&, const BadRequest&) = default;
};
using ReadOutcome = std::variant<HttpRequest, NoRequest, BadRequest>;

// Receives into one buffer of REQUEST_BUFFER_SIZE until the head's blank line has come and, when
// the head announces a Content-Length, that many body bytes after it; or until the buffer is
// full, the peer closes or a receive fails. A head that fills the buffer without ending is a bad
// request; one that the peer's close or a failed receive ends early is taken as it stands, with an
// empty body. `head_came`, when given, is told once, as soon as the head's blank line has come,
// with the head as parse_request reads it.
using HeadCame = std::function<void(const std::optional<HttpRequest>& head)>;
ReadOutcome read_request(const ReceiveBytes& receive, const HeadCame& head_came = {});

// Nothing only when there is no request line at all.
std::optional<HttpRequest> parse_request(std::span<const std::uint8_t> bytes);

}  // namespace dartem::http
