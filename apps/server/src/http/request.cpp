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

// The value of the last Content-Length header line among the given lines (the request line
// excluded), when it is a decimal number; values too large for memory saturate.
std::optional<std::size_t> content_length(const std::vector<std::string_view>& lines) {
    std::optional<std::size_t> length;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto header = split_header(lines[i]);
        if (!header || !base::equal_ignoring_ascii_case(header->name, "content-length")) continue;
        if (header->value.empty()) continue;
        std::size_t value = 0;
        bool digits_only = true;
        for (char c : header->value) {
            if (c < '0' || c > '9') {
                digits_only = false;
                break;
            }
            const std::size_t digit = static_cast<std::size_t>(c - '0');
            value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
        }
        if (digits_only) length = value;
    }
    return length;
}

// Whether the bytes so far are the whole request: without a complete Content-Length line the
// first receive is; with one, the head's end and that many body bytes must be there.
bool is_complete(std::string_view received) {
    const std::size_t head_end = received.find(HEAD_END);
    const std::string_view head =
        head_end == std::string_view::npos ? received : received.substr(0, head_end + 2);
    const auto length = content_length(split_lines(head, false));
    if (!length) return true;
    if (head_end == std::string_view::npos) return false;
    return received.size() - (head_end + HEAD_END.size()) >= *length;
}

}  // namespace

std::optional<HttpRequest> read_request(const ReceiveBytes& receive) {
    std::array<std::uint8_t, REQUEST_BUFFER_SIZE> buffer{};
    std::size_t size = 0;
    while (true) {
        const auto received = receive(std::span(buffer).subspan(size));
        if (!received) {
            if (size == 0) return std::nullopt;
            break;
        }
        if (*received == 0) break;
        size += *received;
        if (size == buffer.size() ||
            is_complete(as_text(std::span<const std::uint8_t>(buffer.data(), size)))) {
            break;
        }
    }
    return parse_request(std::span<const std::uint8_t>(buffer.data(), size));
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
        }
    }

    if (head_end != std::string_view::npos) {
        std::string_view raw_body = raw.substr(head_end + HEAD_END.size());
        if (const auto length = content_length(lines)) {
            raw_body = raw_body.substr(0, *length);
        } else {
            raw_body = raw_body.substr(0, raw_body.find(HEAD_END));
        }
        request.body = base::trim_white_space(base::decode_utf8_lossy(as_bytes(raw_body)));
    }
    return request;
}

}  // namespace dartem::http
