/*
 * Wraps a server's start in unshare by rewriting its ServerOptions, so ServerProcess runs it like
 * any other binary. The probe and the real start share unshare_arguments(), so the probe tests the
 * same kind of namespace the server will get.
 */
#include "support/private_mounts.hpp"

#include <unistd.h>

#include <chrono>
#include <utility>
#include <vector>

namespace dartem::e2e {

namespace {

const std::string UNSHARE = "/usr/bin/unshare";

// Private propagation keeps mounts made inside from spreading to the host; the closing "--" ends
// unshare's own options.
std::vector<std::string> unshare_arguments() {
    std::vector<std::string> arguments{"--mount", "--propagation", "private"};
    if (::geteuid() != 0) arguments.emplace_back("--map-root-user");
    arguments.emplace_back("--");
    return arguments;
}

}  // namespace

std::optional<std::string> private_mounts_unavailable() {
    // Probed once per test process; later calls return the kept answer.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        ServerOptions probe;
        probe.binary = UNSHARE;
        probe.arguments = unshare_arguments();
        probe.arguments.emplace_back("/bin/true");
        ServerProcess process(std::move(probe));
        // A probe still running after 5 seconds gives no status, which also differs from 0 and
        // counts as unavailable.
        if (process.wait_for_exit(std::chrono::seconds(5)) == 0) return std::nullopt;
        const auto& said = process.lines(Stream::Err);
        return std::string(::geteuid() == 0 ? "root" : "not root") +
               " and no private mount namespace: " + UNSHARE + " " +
               (said.empty() ? std::string("did not run") : said.front());
    }();
    return reason;
}

ServerOptions with_private_mounts(ServerOptions options, const std::string& mounts) {
    std::vector<std::string> arguments = unshare_arguments();
    // The server's path and arguments reach the script as $0 and $@, untouched by the shell.
    arguments.insert(arguments.end(), {"/bin/sh", "-ec", mounts + "\nexec \"$0\" \"$@\"",
                                       std::move(options.binary)});
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    options.arguments = std::move(arguments);
    options.binary = UNSHARE;
    return options;
}

// `path` must be absolute, as it is simply appended: pid 412 and /data give /proc/412/root/data.
// It resolves only while the process lives.
std::string in_mounts_of(const ServerProcess& server, const std::string& path) {
    return "/proc/" + std::to_string(server.pid()) + "/root" + path;
}

}  // namespace dartem::e2e
