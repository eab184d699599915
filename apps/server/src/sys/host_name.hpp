// The machine's host name, for names that must tell the servers of a fleet apart.
#pragma once

#include <string>

namespace dartem::sys {

// The kernel's host name (gethostname), or "localhost" when it cannot be read.
std::string host_name();

}  // namespace dartem::sys
