// Which database the settings name, and the PostgreSQL module loaded for a URL: looked for next
// to the executable first (the build tree, where the module is built beside the server), then in
// the installed module folder, so a server run from a build never picks up an older installed
// module while one of its own build is there.
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "store/database.hpp"
#include "store/database_url.hpp"
#include "store/postgresql_module.hpp"
#include "sys/shared_library.hpp"

namespace dartem::store {

namespace {

// The module's database, with the module kept loaded until the database is gone.
class ModuleDatabase final : public Database {
  public:
    ModuleDatabase(sys::SharedLibrary library, std::unique_ptr<Database> database)
        : library_(std::move(library)), database_(std::move(database)) {}

    // Each override only forwards, but the call lands in code that belongs to the loaded library,
    // which is why the library has to outlive the database.
    std::optional<StoreError> apply(const Write& write) override { return database_->apply(write); }
    std::variant<std::vector<BanRecord>, StoreError> bans_in_force(UnixSeconds now) override {
        return database_->bans_in_force(now);
    }
    std::variant<std::vector<EventRecord>, StoreError> recent_events(std::size_t limit) override {
        return database_->recent_events(limit);
    }
    std::variant<std::vector<AuditRecord>, StoreError> recent_audit(std::size_t limit) override {
        return database_->recent_audit(limit);
    }
    std::variant<std::vector<PlayerRecord>, StoreError> find_players(std::string_view text,
                                                                     UnixSeconds now,
                                                                     std::size_t limit) override {
        return database_->find_players(text, now, limit);
    }
    std::optional<StoreError> close_lost_sessions() override {
        return database_->close_lost_sessions();
    }
    std::variant<std::vector<AccountRecord>, StoreError> accounts() override {
        return database_->accounts();
    }
    std::variant<bool, StoreError> add_account(const AccountRecord& account) override {
        return database_->add_account(account);
    }
    std::variant<bool, StoreError> remove_account(std::string_view name) override {
        return database_->remove_account(name);
    }

  private:
    sys::SharedLibrary library_;  // declared first: unloaded after the database is destroyed
    std::unique_ptr<Database> database_;
};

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

// The first candidate that exists decides: if it fails to load, its error is returned and the
// later ones are not tried, so a broken module beside the server is not hidden by an installed
// one.
std::variant<sys::SharedLibrary, StoreError> load_module() {
    const std::vector<std::string> candidates = module_candidates();
    for (const std::string& path : candidates) {
        // The overload with an error code does not throw; a path that cannot be examined counts as
        // absent and the search goes on.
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

// Loads the module, checks that it matches this server, then lets it open the database. An early
// return unloads the library again, as `library` goes out of scope.
std::variant<std::unique_ptr<Database>, StoreError> open_postgresql(const std::string& url,
                                                                    const std::string& server) {
    auto loaded = load_module();
    if (auto* error = std::get_if<StoreError>(&loaded)) return *error;
    sys::SharedLibrary library = std::get<sys::SharedLibrary>(std::move(loaded));
    const auto entry_function =
        reinterpret_cast<PostgresqlModuleEntryFunction>(library.symbol(POSTGRESQL_MODULE_ENTRY));
    if (entry_function == nullptr) {
        return StoreError{fmt::format("the PostgreSQL module has no {}", POSTGRESQL_MODULE_ENTRY)};
    }
    const PostgresqlModuleEntry* entry = entry_function();
    // Checked before `open` is called: strings, variants and a Database pointer pass between
    // server and module, so both sides must agree on their layout and on the virtual methods.
    // Either difference is enough to refuse; the same version with another interface number fails
    // too.
    if (std::string_view(entry->version) != DARTEM_VERSION || entry->abi != POSTGRESQL_MODULE_ABI) {
        return StoreError{fmt::format(
            "the PostgreSQL module is built for dartem-server {} (interface {}), not {} ({})",
            entry->version, entry->abi, DARTEM_VERSION, POSTGRESQL_MODULE_ABI)};
    }
    // `opened` is declared after `library`, so it is destroyed first on the way out, while the
    // module's code is still loaded.
    auto opened = entry->open(url, server);
    if (auto* error = std::get_if<StoreError>(&opened)) return *error;
    // The library moves into the wrapper along with the database, so the module stays loaded after
    // this function returns.
    return std::make_unique<ModuleDatabase>(std::move(library),
                                            std::get<std::unique_ptr<Database>>(std::move(opened)));
}

}  // namespace

// A value that is not a URL is named by its variable, since its text cannot be taken apart to
// leave a password out.
std::string database_place(const StoreSettings& settings) {
    if (settings.database_url) {
        return is_postgresql_url(*settings.database_url)
                   ? url_without_password(*settings.database_url)
                   : std::string("DARTEM_DATABASE_URL");
    }
    return settings.data_dir ? database_path(*settings.data_dir) : std::string("memory");
}

// Settles on one storage: both settings together are an error, no URL goes to SQLite, and a URL
// goes to the module.
std::variant<std::unique_ptr<Database>, StoreError> open_database(const StoreSettings& settings) {
    if (settings.data_dir && settings.database_url) {
        return StoreError{
            "DARTEM_DATA_DIR and DARTEM_DATABASE_URL are both set; the records live in one "
            "place: unset one of them"};
    }
    if (!settings.database_url) return open_sqlite(settings);
    const auto place = [&](const StoreError& error) {
        return StoreError{
            fmt::format("cannot open the database {}: {}", database_place(settings), error.text)};
    };
    // Not echoed: a value that is no URL may be a key=value string holding a password.
    if (!is_postgresql_url(*settings.database_url)) {
        return place(StoreError{"not a postgresql:// or postgres:// URL"});
    }
    auto opened = open_postgresql(*settings.database_url, settings.server_name);
    if (auto* error = std::get_if<StoreError>(&opened)) return place(*error);
    return std::get<std::unique_ptr<Database>>(std::move(opened));
}

}  // namespace dartem::store
