/*
 * Keeps a trail of panel commands in the control state. `audit_entry` builds an entry from the
 * request alone, and `audit` later numbers it and puts one copy in the store's queue and one in
 * the ring. Refusals also stay open as folds for a while: a repeat raises the count of the entry
 * already kept, found again by its number, and takes no number of its own.
 */
#include "webpanel/audit.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace dartem::webpanel {

namespace {

std::string audit_params(std::string_view params) {
    std::string text = base::decode_utf8_lossy(
        std::span(reinterpret_cast<const std::uint8_t*>(params.data()), params.size()));
    // Measured after decoding, because U+FFFD takes three bytes and can make the text longer than
    // the body was.
    if (text.size() > MAX_AUDIT_PARAMS_BYTES) {
        std::size_t cut = MAX_AUDIT_PARAMS_BYTES;
        // Steps back over continuation bytes. If a three-byte character fills bytes 1022 to 1024,
        // the cut moves from 1024 to 1022 and drops it whole.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

bool same_refusal(const records::AuditRecord& a, const records::AuditRecord& b) {
    return a.by == b.by && a.from == b.from && a.route == b.route && a.params == b.params &&
           a.outcome == b.outcome;
}

// A fold whose interval has passed, or whose first refusal is later than `now` (the wall clock
// set back), counts no more repeats.
void close_folds(std::vector<records::AuditRecord>& folds, records::UnixSeconds now) {
    std::erase_if(folds, [&](const records::AuditRecord& fold) {
        return now < fold.time || now - fold.time >= AUDIT_FOLD_SECONDS;
    });
}

// The fold's count where its entry stands: in the ring while it is held, and in the store's queue,
// once, whether its entry is still waiting there or was handed to the store already.
void raise_count(control::ControlState& state, const records::AuditRecord& fold) {
    // Numbers only rise along the ring, so a binary search works. If the entry has left the ring,
    // the search stops at another one, hence the comparison of numbers below.
    const auto held = std::lower_bound(
        state.audit.begin(), state.audit.end(), fold.seq,
        [](const records::AuditRecord& entry, std::uint64_t seq) { return entry.seq < seq; });
    if (held != state.audit.end() && held->seq == fold.seq) held->count = fold.count;
    const auto waiting =
        std::find_if(state.audit_unstored.rbegin(), state.audit_unstored.rend(),
                     [&](const records::AuditRecord& entry) { return entry.seq == fold.seq; });
    if (waiting != state.audit_unstored.rend()) {
        waiting->count = fold.count;
    } else {
        state.audit_unstored.push_back(fold);
    }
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
    entry.outcome = outcome;
    const bool refused = outcome != "ok";
    if (refused) {
        // Must run before the search: a fold opened at second 100 still takes a repeat at 159, but
        // not at 160.
        close_folds(state.audit_folds, entry.time);
        const auto fold = std::find_if(
            state.audit_folds.begin(), state.audit_folds.end(),
            [&](const records::AuditRecord& open) { return same_refusal(open, entry); });
        if (fold != state.audit_folds.end()) {
            fold->count += entry.count;
            raise_count(state, *fold);
            return;
        }
    }
    entry.seq = state.next_audit_seq++;
    if (refused) {
        // Folds are appended as they open, so the first is the oldest.
        if (state.audit_folds.size() >= AUDIT_FOLD_LIMIT)
            state.audit_folds.erase(state.audit_folds.begin());
        state.audit_folds.push_back(entry);
    }
    state.audit_unstored.push_back(entry);
    state.audit.push_back(std::move(entry));
    while (state.audit.size() > control::AUDIT_RING_SIZE)
        state.audit.pop_front();
}

}  // namespace dartem::webpanel
