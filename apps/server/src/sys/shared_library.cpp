/*
 * Wraps dlopen, dlsym and dlclose so that the handle is closed exactly when its owning
 * SharedLibrary goes, and finds the folder of the running executable through its /proc link.
 */
#include "sys/shared_library.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace dartem::sys {

void SharedLibrary::Close::operator()(void* handle) const {
    dlclose(handle);
}

std::variant<SharedLibrary, std::string> SharedLibrary::open(const std::string& path) {
    // RTLD_LOCAL: the library's own dependencies stay out of the server's symbol lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror reports the latest failure and clears it, so it is read once, straight away, and
        // copied into the result.
        const char* reason = dlerror();
        return std::string(reason != nullptr ? reason : "cannot be loaded");
    }
    return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const {
    return dlsym(handle_.get(), name);
}

std::string executable_folder() {
    std::error_code failed;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed) return {};
    return path.parent_path().string();
}

}  // namespace dartem::sys
