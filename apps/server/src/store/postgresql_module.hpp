// What the server and its PostgreSQL module (dartem-store-postgresql.so) agree on. The module
// links the PostgreSQL client library, which with its TLS and Kerberos libraries is far bigger
// than the server; the server loads it only when a database URL is set, through this one entry.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "store/database.hpp"

namespace dartem::store {

inline constexpr const char* POSTGRESQL_MODULE_FILE = "dartem-store-postgresql.so";
inline constexpr const char* POSTGRESQL_MODULE_ENTRY = "dartem_store_postgresql_entry";
// Raised whenever `Database`, the records or this entry change shape: a module built against
// other declarations is refused rather than called.
inline constexpr int POSTGRESQL_MODULE_ABI = 4;

using OpenPostgresql = std::variant<std::unique_ptr<Database>, StoreError> (*)(
    const std::string& url, const std::string& server_name);

struct PostgresqlModuleEntry {
    const char* version;  // the release the module was built for; the server's own
    int abi;
    OpenPostgresql open;
};

using PostgresqlModuleEntryFunction = const PostgresqlModuleEntry* (*)();

}  // namespace dartem::store
