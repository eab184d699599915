/*
 * Cuts a PostgreSQL URL into scheme, user part and hosts with database, so that it can be shown
 * without its password. The functions that read inside a URL share parts_of and so agree on where
 * the user part ends. without_secrets stands apart: it masks given strings in finished text.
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

// A URL cut as libpq cuts it: the user part runs to the first '@' if one comes before any '/';
// then the hosts and the database, up to the query.
struct UrlParts {
    std::string_view scheme;
    std::optional<std::string_view> user_part;
    std::string_view hosts_and_database;
};

UrlParts parts_of(std::string_view url) {
    UrlParts parts{scheme_of(url), std::nullopt, {}};
    std::string_view rest = url.substr(parts.scheme.size());
    const auto user_end = rest.find_first_of("@/");
    if (user_end != std::string_view::npos && rest[user_end] == '@') {
        parts.user_part = rest.substr(0, user_end);
        rest = rest.substr(user_end + 1);
    }
    parts.hosts_and_database = rest.substr(0, rest.find('?'));
    return parts;
}

}  // namespace

bool is_postgresql_url(std::string_view url) {
    return !scheme_of(url).empty();
}

std::string url_without_password(std::string_view url) {
    const UrlParts parts = parts_of(url);
    std::string shown(parts.scheme);
    if (parts.user_part) {
        shown += parts.user_part->substr(0, parts.user_part->find(':'));
        shown += '@';
    }
    shown += parts.hosts_and_database;
    return shown;
}

std::optional<std::string> misread_user_part(std::string_view url) {
    // Hosts and database names hold no '@': one there is the rest of a user part.
    if (parts_of(url).hosts_and_database.find('@') == std::string_view::npos) return std::nullopt;
    return "its user name or password holds an '@' or a '/' written as itself, which libpq reads "
           "as the end of the user part; write them percent-encoded (%40 and %2F)";
}

std::optional<std::string_view> written_password(std::string_view url) {
    const UrlParts parts = parts_of(url);
    if (!parts.user_part) return std::nullopt;
    // The first ':' ends the name, so the password may hold more of them; bob:@db gives an empty
    // password, not nullopt.
    const auto colon = parts.user_part->find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return parts.user_part->substr(colon + 1);
}

std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
    for (const std::string_view secret : secrets) {
        // An empty secret matches everywhere, so the loop below would insert stars without end.
        if (secret.empty()) continue;
        // Resuming past the three stars keeps a secret such as * from matching its own replacement
        // forever.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

}  // namespace dartem::store
