// The headers every file of the admin page carries, written out as the browser receives them, so
// a test compares the served bytes with what was meant rather than with the server's own constant.
#pragma once

#include <string_view>

namespace dartem::webpanel::testing {

inline constexpr std::string_view PAGE_HEADERS =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

}  // namespace dartem::webpanel::testing
