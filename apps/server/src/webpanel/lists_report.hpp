// GET "/api/announcements" and GET "/api/allowed": the operator's two lists as the panel holds
// them, formatted after the lock is released.
#pragma once

#include <string>
#include <vector>

#include "records/records.hpp"

namespace dartem::webpanel {

std::string build_announcements_report(
    const std::vector<records::AnnouncementRecord>& announcements);
std::string build_allowed_report(const std::vector<records::AllowedPlayerRecord>& players,
                                 bool private_server);

}  // namespace dartem::webpanel
