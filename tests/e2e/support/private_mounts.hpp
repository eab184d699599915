// The server in a mount namespace of its own, for file-system faults only it should meet: a
// read-only data folder, a full disk. The mounts made there vanish with the server's process,
// so a test leaves nothing mounted on the host however it ends, and root's writes are refused
// as anybody's (a read-only mount and a full tmpfs stop root too, where file permissions do
// not). As root the namespace is made directly; otherwise a user namespace maps the test's user
// to root inside it.
#pragma once

#include <optional>
#include <string>

#include "support/server_process.hpp"

namespace dartem::e2e {

// Why no private mount namespace can be made here (no unshare, or neither root nor user
// namespaces); nothing when one can.
std::optional<std::string> private_mounts_unavailable();

// `options` with the server started by unshare after `mounts`, shell commands run first inside
// the new namespace; any of them failing stops the start. The process stays the server's own,
// so signals and /proc reach it as usual.
ServerOptions with_private_mounts(ServerOptions options, const std::string& mounts);

// `path` as the server sees it in its namespace, reached from here through its root in /proc.
std::string in_mounts_of(const ServerProcess& server, const std::string& path);

}  // namespace dartem::e2e
