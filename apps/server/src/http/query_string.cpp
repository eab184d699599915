#include "http/query_string.hpp"

#include <algorithm>
#include <charconv>

namespace dartem::http {

std::string_view query_of(std::string_view target) {
    const std::size_t mark = target.find('?');
    return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

std::optional<std::string_view> query_value(std::string_view query, std::string_view key) {
    for (std::size_t begin = 0; begin <= query.size();) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::string_view pair = query.substr(begin, end - begin);
        if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
            return pair.substr(key.size() + 1);
        }
        begin = end + 1;
    }
    return std::nullopt;
}

std::string decode_query_value(std::string_view value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned byte = 0;
        if (value[i] == '%' && i + 2 < value.size() &&
            std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16).ptr ==
                value.data() + i + 3) {
            text.push_back(static_cast<char>(byte));
            i += 2;
        } else {
            text.push_back(value[i] == '+' ? ' ' : value[i]);
        }
    }
    return text;
}

}  // namespace dartem::http
