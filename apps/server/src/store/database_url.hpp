// A PostgreSQL URL as the operator may see it again: messages name the database by its URL, and
// a password in it must never reach the console or a log.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dartem::store {

// "postgresql://" or "postgres://", the forms libpq reads as a URL.
bool is_postgresql_url(std::string_view url);

// The URL as libpq splits it, with only its user, its hosts and ports and its database: no
// password, no query parameter.
std::string url_without_password(std::string_view url);

// Why libpq would read another user part than the operator wrote: an '@' or '/' of the user name
// or the password written as itself, which makes libpq take part of the password for a host or a
// database, and print it in its messages. Nothing for a URL libpq reads as written.
std::optional<std::string> misread_user_part(std::string_view url);

// The password as written in the URL's user part (still percent-encoded), if it has one.
std::optional<std::string_view> written_password(std::string_view url);

// `text` with every occurrence of each secret replaced, for a message that may quote one.
std::string without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace dartem::store
