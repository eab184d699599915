// Arbitrary bytes as a request target and as its query string. The target's query is what follows
// its first "?"; a pair found under a key is the first piece of the query that starts with the key
// and "=", and a key no piece starts with finds nothing; decoding never grows a value, leaves one
// without "%" and "+" as it is, and gives back any bytes however many of them were escaped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/query_string.hpp"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// Where the first piece of `query` that starts with `key=` begins; npos for none.
std::size_t first_pair_at(std::string_view query, std::string_view key) {
    const std::string start = std::string(key) + "=";
    for (std::size_t at = 0; at <= query.size(); ++at) {
        if ((at == 0 || query[at - 1] == '&') && query.substr(at).starts_with(start)) return at;
    }
    return std::string_view::npos;
}

void check_value(std::string_view query, std::string_view key) {
    // A piece never holds an "&", so such a key names no pair.
    if (key.find('&') != std::string_view::npos) return;
    const auto value = dartem::http::query_value(query, key);
    const std::size_t at = first_pair_at(query, key);
    require(value.has_value() == (at != std::string_view::npos));
    if (!value) return;
    require(value->data() == query.data() + at + key.size() + 1);
    require(value->find('&') == std::string_view::npos);
    const std::size_t end = at + key.size() + 1 + value->size();
    require(end == query.size() || query[end] == '&');
}

void check_target(std::string_view target) {
    const std::string_view query = dartem::http::query_of(target);
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) {
        require(query.empty());
    } else {
        require(query.data() == target.data() + mark + 1 &&
                query.size() == target.size() - mark - 1);
    }
}

void check_decoding(std::string_view text, std::uint8_t choice) {
    const std::string decoded = dartem::http::decode_query_value(text);
    require(decoded.size() <= text.size());
    if (text.find_first_of("%+") == std::string_view::npos) require(decoded == text);

    // Every "%" and "+" escaped, and some other bytes too, in either case: the bytes come back.
    constexpr char upper[] = "0123456789ABCDEF";
    constexpr char lower[] = "0123456789abcdef";
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool escape = byte == '%' || byte == '+' || ((i + choice) % 3 == 0);
        if (!escape) {
            escaped += text[i];
            continue;
        }
        const char* digits = ((i ^ choice) & 1) != 0 ? upper : lower;
        escaped += '%';
        escaped += digits[byte >> 4];
        escaped += digits[byte & 0xF];
    }
    require(dartem::http::decode_query_value(escaped) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_target(text);
    // The bytes as a query of their own, and as a target with its query.
    for (const std::string_view query : {text, dartem::http::query_of(text)}) {
        for (const std::string_view key : {"q", "after", "", "a"})
            check_value(query, key);
        // A key the input itself names: the text before its first "=".
        const std::size_t equals = query.find('=');
        if (equals != std::string_view::npos) check_value(query, query.substr(0, equals));
    }
    check_decoding(text, size > 0 ? data[0] : 0);
    return 0;
}
