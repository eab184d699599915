// A PostgreSQL URL as the operator may see it again: messages name the database by its URL, and
// a password in it must never reach the console or a log.
#pragma once

#include <string>
#include <string_view>

namespace dartem::store {

// "postgresql://" or "postgres://", the forms libpq reads as a URL.
bool is_postgresql_url(std::string_view url);

// The URL without the password of its user part and without any query parameter whose key
// names a password ("password", "sslpassword").
std::string url_without_password(std::string_view url);

}  // namespace dartem::store
