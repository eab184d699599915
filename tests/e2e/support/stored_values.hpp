// What a server's database file holds, read beside it with SQLite as a backup would.
#pragma once

#include <string>
#include <vector>

namespace dartem::e2e {

// Every value of every row `query` gives on DATA_DIR/dartem.sqlite3, opened read-only, row after
// row (NULL as ""); nothing when the file cannot be opened.
std::vector<std::string> stored_values(const std::string& data_dir, const std::string& query);

}  // namespace dartem::e2e
