#include "http/request.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "base/text.hpp"

namespace dartem::http {

namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lines end at "\n"; a "\r" before it goes too. A final piece without "\n" is a line as well
// when `keep_unfinished` holds.
std::vector<std::string_view> split_lines(std::string_view text, bool keep_unfinished) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            if (keep_unfinished) lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

struct HeaderLine {
    std::string_view name;
    std::string_view value;
};

// A header line splits at its first colon; the name is taken exactly as sent.
std::optional<HeaderLine> split_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return HeaderLine{line.substr(0, colon), base::trim_white_space(line.substr(colon + 1))};
}

// A header that may come on several lines is one comma-separated list of them all, in order.
void append_list(std::optional<std::string>& list, std::string_view line) {
    if (list) {
        *list += ", ";
        *list += line;
    } else {
        list = std::string(line);
    }
}

// What the head's Content-Length lines say.
struct ContentLength {
    enum class Kind { Absent, Value, Bad } kind = Kind::Absent;
    std::size_t value = 0;
};

// A body longer than this could never fit the buffer; more digits than this cannot be one.
constexpr std::size_t MAX_LENGTH_DIGITS = 9;

// Every Content-Length line among the given lines (the request line excluded) must be decimal
// digits alone and all must agree: a length a client and this reader could read differently is
// refused rather than guessed.
ContentLength content_length(const std::vector<std::string_view>& lines) {
    ContentLength length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto header = split_header(lines[i]);
        if (!header || !base::equal_ignoring_ascii_case(header->name, "content-length")) continue;
        const std::string_view digits = header->value;
        if (digits.empty() || digits.size() > MAX_LENGTH_DIGITS ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return {ContentLength::Kind::Bad};
        }
        std::size_t value = 0;
        for (char c : digits)
            value = value * 10 + static_cast<std::size_t>(c - '0');
        if (length.kind == ContentLength::Kind::Value && length.value != value) {
            return {ContentLength::Kind::Bad};
        }
        length = {ContentLength::Kind::Value, value};
    }
    return length;
}

// Where the head ends: after its blank line, CRLF or bare LF; nothing while it has not come.
std::optional<std::size_t> head_size(std::string_view received) {
    const std::size_t crlf = received.find(HEAD_END);
    const std::size_t lf = received.find("\n\n");
    if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::nullopt;
    if (lf == std::string_view::npos || (crlf != std::string_view::npos && crlf < lf)) {
        return crlf + HEAD_END.size();
    }
    return lf + 2;
}

}  // namespace

ReadOutcome read_request(const ReceiveBytes& receive, const HeadCame& head_came) {
    std::array<std::uint8_t, REQUEST_BUFFER_SIZE> buffer{};
    std::size_t size = 0;
    std::optional<std::size_t> head;
    ContentLength length;
    while (true) {
        const auto received = receive(std::span(buffer).subspan(size));
        if (!received) {
            if (size == 0) return NoRequest{};
            break;
        }
        if (*received == 0) break;
        size += *received;
        const std::string_view text(reinterpret_cast<const char*>(buffer.data()), size);
        if (!head) {
            head = head_size(text);
            if (head && head_came) head_came(parse_request(std::span(buffer).first(*head)));
            // Only a CRLF blank line gives a body; a bare-LF head has none to wait for.
            if (head && text.substr(0, *head).ends_with(HEAD_END)) {
                length = content_length(split_lines(text.substr(0, *head - 2), false));
            }
        }
        if (head) {
            if (length.kind == ContentLength::Kind::Bad) break;
            // A body that cannot fit would only be cut: refused now rather than after a wait.
            if (length.kind == ContentLength::Kind::Value && length.value > buffer.size() - *head) {
                length.kind = ContentLength::Kind::Bad;
                break;
            }
            if (length.kind == ContentLength::Kind::Absent || size - *head >= length.value) break;
        }
        if (size == buffer.size()) break;
    }
    const auto request = parse_request(std::span<const std::uint8_t>(buffer.data(), size));
    if (!request) return NoRequest{};
    // A head the buffer cut is not the request that was sent: its last line (a token, a length)
    // may have been cut short, and the lines after it are missing.
    if (!head && size == buffer.size()) return BadRequest{request->path};
    const bool body_whole =
        length.kind != ContentLength::Kind::Value || size - *head >= length.value;
    if (length.kind == ContentLength::Kind::Bad || !body_whole) return BadRequest{request->path};
    return *request;
}

std::optional<HttpRequest> parse_request(std::span<const std::uint8_t> bytes) {
    // Splitting the raw bytes at "\r\n\r\n" equals splitting the decoded text there: a replaced
    // invalid sequence never swallows an ASCII byte. The body is cut by byte count, so it is cut
    // before decoding.
    const std::string_view raw = as_text(bytes);
    const std::size_t head_end = raw.find(HEAD_END);
    const std::string head = base::decode_utf8_lossy(as_bytes(raw.substr(0, head_end)));

    const std::vector<std::string_view> lines = split_lines(head, true);
    if (lines.empty()) return std::nullopt;

    HttpRequest request;
    const std::vector<std::string_view> words = base::split_white_space(lines.front());
    if (!words.empty()) request.method = words[0];
    if (words.size() >= 2) request.path = words[1];

    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto header = split_header(lines[i]);
        if (!header) continue;
        if (base::equal_ignoring_ascii_case(header->name, "host")) {
            request.host = header->value;
        } else if (base::equal_ignoring_ascii_case(header->name, "origin")) {
            request.origin = header->value;
        } else if (base::equal_ignoring_ascii_case(header->name, "content-type")) {
            request.content_type = header->value;
        } else if (base::equal_ignoring_ascii_case(header->name, "authorization")) {
            request.authorization = header->value;
        } else if (base::equal_ignoring_ascii_case(header->name, "x-forwarded-for")) {
            append_list(request.forwarded_for, header->value);
        } else if (base::equal_ignoring_ascii_case(header->name, "forwarded")) {
            append_list(request.forwarded, header->value);
        }
    }

    if (head_end != std::string_view::npos) {
        std::string_view raw_body = raw.substr(head_end + HEAD_END.size());
        if (const auto length = content_length(lines); length.kind == ContentLength::Kind::Value) {
            raw_body = raw_body.substr(0, length.value);
        } else {
            raw_body = raw_body.substr(0, raw_body.find(HEAD_END));
        }
        request.body = base::trim_white_space(base::decode_utf8_lossy(as_bytes(raw_body)));
    }
    return request;
}

}  // namespace dartem::http
