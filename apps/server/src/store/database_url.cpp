/*
 * Tells a PostgreSQL URL by its scheme and rebuilds one without its password for messages. The URL
 * is cut into its scheme, the part before the first '?', and the query string. The user part loses
 * what follows its first ':', the query is filtered by key, and the pieces are joined again in the
 * same order.
 */
#include "store/database_url.hpp"

#include <array>

namespace dartem::store {

namespace {

constexpr std::array<std::string_view, 2> SCHEMES = {"postgresql://", "postgres://"};

std::string_view scheme_of(std::string_view url) {
    for (const std::string_view scheme : SCHEMES) {
        if (url.starts_with(scheme)) return scheme;
    }
    return {};
}

// The query string without the parameters that carry a password.
std::string without_password_parameters(std::string_view query) {
    // The '&' goes only between kept parameters: "password=x&sslmode=require" gives
    // "sslmode=require". A query that held nothing else comes back empty, and the caller then
    // leaves out the '?' too.
    std::string kept;
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view parameter = query.substr(0, end);
        const std::string_view key = parameter.substr(0, parameter.find('='));
        if (key.find("password") == std::string_view::npos) {
            if (!kept.empty()) kept += '&';
            kept += parameter;
        }
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return kept;
}

}  // namespace

bool is_postgresql_url(std::string_view url) {
    return !scheme_of(url).empty();
}

std::string url_without_password(std::string_view url) {
    const std::string_view scheme = scheme_of(url);
    std::string_view rest = url.substr(scheme.size());
    const auto query_at = rest.find('?');
    const std::string_view query =
        query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at + 1);
    rest = rest.substr(0, query_at);
    // The user part ends at the last '@' before the path, so a password holding an '@' of its
    // own is still left out whole.
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const auto at = authority.rfind('@');
    std::string shown(scheme);
    if (at == std::string_view::npos) {
        shown += rest;
    } else {
        const std::string_view user = authority.substr(0, at);
        shown += user.substr(0, user.find(':'));
        // `at` indexes `rest` as well, since the authority is its prefix: "joe:pw@db/game" gives
        // "joe", then "@db/game".
        shown += rest.substr(at);
    }
    const std::string kept = without_password_parameters(query);
    if (!kept.empty()) shown += "?" + kept;
    return shown;
}

}  // namespace dartem::store
