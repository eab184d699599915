// A fresh folder under the system's temporary folder (for a server's records, or a copy of its
// binary), removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace dartem::e2e {

class DataFolder {
  public:
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dartem-data-XXXXXX");
        path = ::mkdtemp(pattern.data());
    }
    ~DataFolder() { std::filesystem::remove_all(path); }
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;
    std::string path;
};

}  // namespace dartem::e2e
