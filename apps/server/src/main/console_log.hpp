// The game service's one line writer, and how client texts are made safe for a console line.
#pragma once

#include <string>
#include <string_view>

namespace dartem::server {

// Receives whole lines without their line feed; each call is one complete line.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void out(std::string_view line) = 0;  // standard output
    virtual void err(std::string_view line) = 0;  // standard error
};

// Standard output and standard error, each line written whole and at once.
class ConsoleLines final : public LineSink {
  public:
    void out(std::string_view line) override;
    void err(std::string_view line) override;
};

// Nicknames and chat texts come from the network: every control character (U+0000 to U+001F,
// U+007F to U+009F) is written as \n, \r, \t or \u{XX}, so a client can neither forge a log line
// nor send terminal escape sequences. Everything else, backslash included, stays as it is.
std::string escape_client_text(std::string_view text);

}  // namespace dartem::server
