// Bounds on console lines that strangers can cause: a line per event would let anyone who can
// send a datagram fill the console, the journal and the disk. Logic only; `now` is a value.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>

#include "game/players.hpp"
#include "sys/socket_address.hpp"

namespace dartem::game {

inline constexpr auto LINE_INTERVAL = std::chrono::seconds(10);
inline constexpr std::size_t LINES_PER_SECOND = 20;
// Sources remembered at once; beyond that the one first seen longest ago is forgotten (a flood
// from many spoofed addresses cannot grow the table), so its next line counts as a first one.
inline constexpr std::size_t MAX_LINE_SOURCES = 256;

// What to write for one more event.
struct LineVerdict {
    bool print = false;
    // Lines held back since the last one written; when print is set and this is not 0, the
    // suppression line comes first.
    std::uint64_t suppressed = 0;
    friend bool operator==(const LineVerdict&, const LineVerdict&) = default;
};

// One line at most per interval: the first event at once, later ones counted until the interval
// since the last written line has passed.
class LineWindow {
  public:
    bool due(TimePoint now) const { return !last_line_ || now - *last_line_ >= LINE_INTERVAL; }
    std::uint64_t suppressed() const { return suppressed_; }
    void written(TimePoint now) {
        last_line_ = now;
        suppressed_ = 0;
    }
    void held_back() { ++suppressed_; }

  private:
    std::optional<TimePoint> last_line_;
    std::uint64_t suppressed_ = 0;
};

// At most `per_second` lines in each one-second window, whatever their source.
class LineBudget {
  public:
    explicit LineBudget(std::size_t per_second = LINES_PER_SECOND) : per_second_(per_second) {}
    bool take(std::size_t lines, TimePoint now);

  private:
    std::size_t per_second_;
    std::optional<TimePoint> window_start_;
    std::size_t used_ = 0;
};

// A window per source IP address (every port of it counts as one source) under one budget.
class SourceLineBound {
  public:
    explicit SourceLineBound(std::size_t max_sources = MAX_LINE_SOURCES,
                             std::size_t per_second = LINES_PER_SECOND);
    LineVerdict admit(const sys::IpAddress& source, TimePoint now);
    std::size_t sources() const { return windows_.size(); }

  private:
    LineWindow& window_of(const sys::IpAddress& source);

    std::size_t max_sources_;
    LineBudget budget_;
    std::unordered_map<sys::IpAddress, LineWindow, sys::IpAddressHash> windows_;
    // Sources in the order they were first seen, a ring of max_sources_ entries: the one to
    // forget next is at `oldest_`.
    std::unique_ptr<sys::IpAddress[]> order_;
    std::size_t oldest_ = 0;
};

// One window for lines that have no source, such as failed receives.
class SingleLineBound {
  public:
    LineVerdict admit(TimePoint now);

  private:
    LineWindow window_;
};

}  // namespace dartem::game
