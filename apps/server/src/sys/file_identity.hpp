// Which file a path names at this moment, by device and inode: what stays the same while a file
// is open, however it is renamed, and differs for another file put in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dartem::sys {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Nothing when no file has that name (or it cannot be looked at).
std::optional<FileIdentity> file_identity(const std::string& path);

}  // namespace dartem::sys
