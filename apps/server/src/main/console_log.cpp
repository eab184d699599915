/*
 * Passes the game service's lines on to the standard streams and, separately, rewrites control
 * characters in a text byte by byte; the line functions do not escape, so a caller must do that to
 * client text before it builds its line.
 */
#include "main/console_log.hpp"

#include <fmt/format.h>

#include "sys/console.hpp"

namespace dartem::server {

void ConsoleLines::out(std::string_view line) {
    sys::write_stdout_line(line);
}

void ConsoleLines::err(std::string_view line) {
    sys::write_stderr_line(line);
}

std::string escape_client_text(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the test for < 0x20,
        // so accented letters would be escaped too.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            escaped += "\\n";
        } else if (byte == '\r') {
            escaped += "\\r";
        } else if (byte == '\t') {
            escaped += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += fmt::format("\\u{{{:x}}}", byte);
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the C1 controls, are encoded as C2 80 to C2 9F.
            escaped += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
            // The second byte is already part of the escape; without this step the next turn would
            // copy it out raw.
            ++i;
        } else {
            escaped.push_back(text[i]);
        }
    }
    return escaped;
}

}  // namespace dartem::server
