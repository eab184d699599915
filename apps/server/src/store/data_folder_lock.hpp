// One server to a data folder. A server numbers the events and sessions it writes on from what it
// read at start, so a second one on the same folder writes its rows over the first one's; each
// server therefore holds the lock file `dartem.lock` in the folder for as long as its database is
// open, and the kernel lets go of it when the process ends, however it ends.
#pragma once

#include <string>

#include "store/result.hpp"
#include "sys/file_lock.hpp"

namespace dartem::store {

// The folder held for this process; or why not, naming the server that holds it.
Result<sys::FileLock> hold_data_folder(const std::string& data_dir);

}  // namespace dartem::store
