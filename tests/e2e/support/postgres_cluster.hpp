// A throw-away PostgreSQL cluster for a test: Debian's server binaries, a fresh data folder in a
// temporary directory, listening on a free loopback port only. PostgreSQL refuses to run as root,
// so a root test runs it as the `postgres` account the Debian package creates (the folder is
// handed to that account; nothing else on the host changes); any other user runs it as itself.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dartem::e2e {

class PostgresCluster {
  public:
    // The server binaries' folder, or nothing when PostgreSQL is not installed.
    static std::optional<std::string> binaries();

    // Creates and starts the cluster; check `started()` (the reason is recorded as a failure).
    PostgresCluster();
    ~PostgresCluster();  // stops the server and removes the folder
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    bool started() const { return started_; }
    std::uint16_t port() const { return port_; }
    // The URL of the cluster's `postgres` database for the user `dartem`, with its password.
    std::string url() const;
    static constexpr const char* PASSWORD = "fleet-secret-7Q";

    // pg_ctl stop (fast: the sessions are cut) and start again on the same port; true on success.
    bool stop();
    bool start();
    // SIGSTOP to the server and every process it started, as a host that stalls (swapping, a
    // frozen virtual machine): connections stay open and the kernel still takes what is sent,
    // but nothing answers. `thaw` sends SIGCONT, as the destructor does for a cluster still
    // frozen. True when every signal was sent.
    bool freeze();
    bool thaw();
    // One statement through psql; true when it succeeded.
    bool sql(const std::string& statement);

  private:
    int run(std::vector<std::string> command, const std::map<std::string, std::string>& env = {});
    std::optional<pid_t> server_pid() const;  // from the data folder's pid file
    static std::vector<pid_t> children_of(pid_t parent);
    static bool signal_children(pid_t server, int signal_number);

    std::string bin_;
    std::string folder_;
    std::uint16_t port_ = 0;
    std::optional<uid_t> uid_;  // the account it runs as, when the test is root
    std::optional<gid_t> gid_;
    bool started_ = false;
    bool running_ = false;
    bool frozen_ = false;
};

}  // namespace dartem::e2e

// At the start of a test that needs a cluster: skipped, with the package to install, without one.
#define SKIP_WITHOUT_POSTGRESQL()                                                            \
    if (!PostgresCluster::binaries()) {                                                      \
        GTEST_SKIP() << "PostgreSQL's server is not installed (/usr/lib/postgresql/*/bin); " \
                        "scripts/install-deps installs the package postgresql";              \
    }
