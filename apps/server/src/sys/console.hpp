// Standard output and standard error, one whole line per call.
#pragma once

#include <string_view>

namespace dartem::sys {

// Writes the line and a line feed with one write, unbuffered, so that lines from different threads
// never interleave and a pipe sees each line at once.
void write_stdout_line(std::string_view line);
void write_stderr_line(std::string_view line);

}  // namespace dartem::sys
