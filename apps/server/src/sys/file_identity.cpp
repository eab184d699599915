/*
 * Looks a path up with stat, which follows symbolic links, so a link yields the identity of its
 * target.
 */
#include "sys/file_identity.hpp"

#include <sys/stat.h>

namespace dartem::sys {

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev),
                        static_cast<std::uint64_t>(status.st_ino)};
}

}  // namespace dartem::sys
