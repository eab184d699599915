/*
 * Runs one query through sqlite3_exec and flattens the result: two rows of three columns give six
 * strings. An error in the query is not reported; the values gathered before it are returned.
 */
#include "support/stored_values.hpp"

#include <sqlite3.h>

namespace dartem::e2e {

std::vector<std::string> stored_values(const std::string& data_dir, const std::string& query) {
    std::vector<std::string> values;
    sqlite3* raw = nullptr;
    const std::string path = data_dir + "/dartem.sqlite3";
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            raw, query.c_str(),
            [](void* into, int columns, char** row, char**) {
                for (int i = 0; i < columns; ++i)
                    static_cast<std::vector<std::string>*>(into)->push_back(row[i] ? row[i] : "");
                return 0;
            },
            &values, nullptr);
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(raw);
    return values;
}

}  // namespace dartem::e2e
