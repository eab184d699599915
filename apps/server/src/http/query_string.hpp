// The query string of a request target ("/api/events?after=3&x=1"): the text after its first
// "?", split at "&" into pairs, each at its first "=". Keys are compared as sent, never decoded,
// and case-sensitively; a piece without "=" is no pair.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dartem::http {

// The text after the target's first "?"; empty when it has none.
std::string_view query_of(std::string_view target);

// The value, as sent, of the first pair whose key is `key`; nothing when no pair has that key. A
// repeated key is answered by its first pair, whatever the later ones hold.
std::optional<std::string_view> query_value(std::string_view query, std::string_view key);

// Each "%XX" (two hexadecimal digits, in either case) as its byte and each "+" as a blank, in one
// pass; a "%" without two such digits after it stays as it is. No limit on the length: whoever
// takes the value bounds it.
std::string decode_query_value(std::string_view value);

}  // namespace dartem::http
