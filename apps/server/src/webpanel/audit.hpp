// The audit trail: every command routed leaves an entry, accepted or refused, which the loop
// hands to the store. The entry is made before the control-state lock and only numbered and kept
// under it.
#pragma once

#include <cstddef>
#include <string_view>

#include "control/control_state.hpp"
#include "http/request.hpp"
#include "webpanel/commands.hpp"

namespace dartem::webpanel {

// The longest body an audit entry keeps, in bytes.
inline constexpr std::size_t MAX_AUDIT_PARAMS_BYTES = 1024;

// Who gave the command, when, from where, by which route ("POST /api/kick"), and `params`, the
// body's text as sent (empty for a body that is not JSON), never written again from a parsed tree:
// cut at a character's start to MAX_AUDIT_PARAMS_BYTES, bytes that are not UTF-8 as U+FFFD; not
// yet numbered, without its outcome.
records::AuditRecord audit_entry(const http::HttpRequest& request, const Actor& actor,
                                 std::string_view params);

// Identical refusals (the same login, address, route, body and refusal) within this many seconds
// of the first are one entry with their count; a login that keeps sending what it may not would
// otherwise write a row for each.
inline constexpr records::UnixSeconds AUDIT_FOLD_SECONDS = 60;
// Refusals folded into at once; past this the oldest fold is closed.
inline constexpr std::size_t AUDIT_FOLD_LIMIT = 64;

// Under the lock: the entry takes the next number and its outcome ("ok" or the refusal's code),
// goes to the store's queue and to the ring, which keeps the newest AUDIT_RING_SIZE. A refusal
// identical to one kept less than AUDIT_FOLD_SECONDS before raises that one's count by its own
// instead (1 for a command, N for a report of N failed logins), in the ring and, by its number
// again, in the store's queue, so the store's row is brought up to date at the loop's next periodic
// run.
void audit(control::ControlState& state, records::AuditRecord entry, std::string_view outcome);

}  // namespace dartem::webpanel
