#include "webpanel/audit.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "base/text.hpp"

namespace dartem::webpanel {

namespace {

std::string audit_params(std::string_view params) {
    std::string text = base::decode_utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(params.data()), params.size()));
    if (text.size() > MAX_AUDIT_PARAMS_BYTES) {
        std::size_t cut = MAX_AUDIT_PARAMS_BYTES;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

}  // namespace

records::AuditRecord audit_entry(const http::HttpRequest& request, const Actor& actor,
                                 std::string_view params) {
    records::AuditRecord entry;
    entry.time = actor.wall_now;
    entry.by = actor.by;
    entry.from = request.peer;
    entry.route = request.method + " " + request.path;
    entry.params = audit_params(params);
    return entry;
}

void audit(control::ControlState& state, records::AuditRecord entry, std::string_view outcome) {
    entry.seq = state.next_audit_seq++;
    entry.outcome = outcome;
    state.audit_unstored.push_back(entry);
    state.audit.push_back(std::move(entry));
    while (state.audit.size() > control::AUDIT_RING_SIZE)
        state.audit.pop_front();
}

}  // namespace dartem::webpanel
