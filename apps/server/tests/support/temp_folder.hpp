// A fresh folder under the system's temporary folder for one test's files, removed with
// everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace dartem::testing {

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dartem-test-XXXXXX");
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

}  // namespace dartem::testing
