// The operating system's description of an error number, for console lines.
#pragma once

#include <string>

namespace dartem::sys {

std::string system_error_text(int error_number);

}  // namespace dartem::sys
