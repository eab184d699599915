// The admin page, served byte for byte at GET "/"; built from admin_page.html at build time.
#pragma once

#include <string_view>

namespace dartem::webpanel {

std::string_view admin_page_text();

}  // namespace dartem::webpanel
