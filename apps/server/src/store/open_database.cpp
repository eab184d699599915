// Which database the settings name, and the PostgreSQL module loaded for a URL: looked for next
// to the executable first (the build tree, where the module is built beside the server), then in
// the installed module folder, so a server run from a build never picks up an older installed
// module while one of its own build is there.
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/database_url.hpp"
#include "store/postgresql_module.hpp"
#include "store/result.hpp"
#include "sys/shared_library.hpp"

namespace dartem::store {

namespace {

// The places to look, in order of preference. An empty executable folder is left out, since
// joining it would give a path at the root of the file system.
std::vector<std::string> module_candidates() {
    std::vector<std::string> paths;
    if (const std::string beside = sys::executable_folder(); !beside.empty()) {
        paths.push_back(beside + "/" + POSTGRESQL_MODULE_FILE);
    }
    paths.push_back(std::string(DARTEM_MODULE_DIR) + "/" + POSTGRESQL_MODULE_FILE);
    return paths;
}

Result<sys::SharedLibrary> load_module() {
    const std::vector<std::string> candidates = module_candidates();
    for (const std::string& path : candidates) {
        std::error_code failed;
        if (!std::filesystem::exists(path, failed)) continue;
        auto loaded = sys::SharedLibrary::open(path);
        if (auto* reason = std::get_if<std::string>(&loaded)) {
            return StoreError{fmt::format("cannot load the PostgreSQL module: {}", *reason)};
        }
        return std::get<sys::SharedLibrary>(std::move(loaded));
    }
    return StoreError{
        fmt::format("the PostgreSQL module {} is in none of {} (package dartem-server-postgresql)",
                    POSTGRESQL_MODULE_FILE, fmt::join(candidates, ", "))};
}

Result<OpenedDatabase> open_postgresql(const std::string& url, const std::string& server) {
    auto loaded = load_module();
    if (auto* error = std::get_if<StoreError>(&loaded)) return *error;
    sys::SharedLibrary library = std::get<sys::SharedLibrary>(std::move(loaded));
    const auto entry_function =
        reinterpret_cast<PostgresqlModuleEntryFunction>(library.symbol(POSTGRESQL_MODULE_ENTRY));
    if (entry_function == nullptr) {
        return StoreError{fmt::format("the PostgreSQL module has no {}", POSTGRESQL_MODULE_ENTRY)};
    }
    const PostgresqlModuleEntry* entry = entry_function();
    if (std::string_view(entry->version) != DARTEM_VERSION || entry->abi != POSTGRESQL_MODULE_ABI) {
        return StoreError{fmt::format(
            "the PostgreSQL module is built for dartem-server {} (interface {}), not {} ({})",
            entry->version, entry->abi, DARTEM_VERSION, POSTGRESQL_MODULE_ABI)};
    }
    std::unique_ptr<Database> database;
    if (auto error = assign(database, entry->open(url, server))) return *error;
    CloseDatabase close(std::make_shared<const sys::SharedLibrary>(std::move(library)));
    return OpenedDatabase(database.release(), std::move(close));
}

}  // namespace

std::string database_place(const StoreSettings& settings) {
    if (settings.database_url) {
        // A URL libpq would misread cannot be cut reliably either: it is named, never shown.
        return is_postgresql_url(*settings.database_url) &&
                       !misread_user_part(*settings.database_url)
                   ? url_without_password(*settings.database_url)
                   : std::string("DARTEM_DATABASE_URL");
    }
    return settings.data_dir ? database_path(*settings.data_dir) : std::string("memory");
}

Result<OpenedDatabase> open_database(const StoreSettings& settings, DataFolderUse use) {
    if (settings.data_dir && settings.database_url) {
        return StoreError{
            "DARTEM_DATA_DIR and DARTEM_DATABASE_URL are both set; the records live in one "
            "place: unset one of them"};
    }
    if (!settings.database_url) return open_sqlite(settings, use);
    const auto place = [&](const StoreError& error) {
        return StoreError{
            fmt::format("cannot open the database {}: {}", database_place(settings), error.text)};
    };
    // Not echoed: a value that is no URL may be a key=value string holding a password.
    if (!is_postgresql_url(*settings.database_url)) {
        return place(StoreError{"not a postgresql:// or postgres:// URL"});
    }
    if (auto misread = misread_user_part(*settings.database_url))
        return place(StoreError{*misread});
    OpenedDatabase database;
    if (auto error =
            assign(database, open_postgresql(*settings.database_url, settings.server_name)))
        return place(*error);
    return database;
}

}  // namespace dartem::store
