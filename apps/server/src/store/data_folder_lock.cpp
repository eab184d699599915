/*
 * Turns what taking the lock file gives into one Result: the lock itself, or a StoreError with a
 * message ready to show.
 */
#include "store/data_folder_lock.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

namespace dartem::store {

Result<sys::FileLock> hold_data_folder(const std::string& data_dir) {
    const std::string path = data_dir + "/dartem.lock";
    auto taken = sys::FileLock::take(path);
    if (auto* held = std::get_if<sys::FileLock::Held>(&taken)) {
        // The holder's pid may be unknown; the folder is refused all the same.
        if (!held->holder) {
            return StoreError{fmt::format("{} is in use by another dartem-server", data_dir)};
        }
        return StoreError{
            fmt::format("{} is in use by another dartem-server (pid {})", data_dir, *held->holder)};
    }
    if (auto* failed = std::get_if<sys::SystemError>(&taken)) {
        return StoreError{
            fmt::format("cannot lock {}: {}", path, sys::system_error_text(failed->error_number))};
    }
    // Held and SystemError have returned above; the move hands the lock to the caller.
    return std::get<sys::FileLock>(std::move(taken));
}

}  // namespace dartem::store
