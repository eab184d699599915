#include "support/postgres_cluster.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/free_port.hpp"
#include "support/server_process.hpp"

namespace dartem::e2e {

// A missing /usr/lib/postgresql sets the error code and gives an empty loop, so it ends as "not
// installed" and not as an exception.
std::optional<std::string> PostgresCluster::binaries() {
    std::error_code failed;
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", failed)) {
        if (std::filesystem::exists(entry.path() / "bin/postgres") &&
            std::filesystem::exists(entry.path() / "bin/initdb")) {
            found.push_back(entry.path() / "bin");
        }
    }
    if (found.empty()) return std::nullopt;
    // Paths sort as text and the last one wins: with 15 and 17 installed, the folder of 17 is
    // used.
    std::sort(found.begin(), found.end());
    return found.back().string();
}

PostgresCluster::PostgresCluster() {
    const auto bin = binaries();
    if (!bin) {
        ADD_FAILURE() << "no PostgreSQL server under /usr/lib/postgresql";
        return;
    }
    bin_ = *bin;
    std::string pattern = (std::filesystem::temp_directory_path() / "dartem-pg-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        return;
    }
    // Kept as soon as the folder exists, so the destructor removes it after any later early
    // return; while it is empty nothing is removed.
    folder_ = pattern;
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam("postgres");
        if (account == nullptr) {
            ADD_FAILURE() << "running as root, and there is no postgres account to run it as";
            return;
        }
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        // mkdtemp makes the folder for its owner only, so without this the postgres account could
        // not create anything in it.
        if (::chown(folder_.c_str(), *uid_, *gid_) != 0) {
            ADD_FAILURE() << "chown " << folder_ << ": " << std::strerror(errno);
            return;
        }
    }
    const std::string password_file = folder_ + "/password";
    std::ofstream(password_file) << PASSWORD << "\n";
    if (uid_ && ::chown(password_file.c_str(), *uid_, *gid_) != 0) {
        ADD_FAILURE() << "chown " << password_file << ": " << std::strerror(errno);
        return;
    }
    port_ = find_free_port(PortUse::Tcp);
    // Password logins over TCP, as a real fleet would have them; no fsync, for speed.
    if (run({bin_ + "/initdb", "-D", folder_ + "/data", "-U", "dartem", "--pwfile=" + password_file,
             "--auth=scram-sha-256", "-E", "UTF8", "--locale=C", "--no-sync"}) != 0) {
        ADD_FAILURE() << "initdb failed; see " << folder_ << "/log";
        return;
    }
    started_ = start();
}

PostgresCluster::~PostgresCluster() {
    if (frozen_) thaw();
    if (running_) {
        run({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string PostgresCluster::url() const {
    return "postgresql://dartem:" + std::string(PASSWORD) + "@127.0.0.1:" + std::to_string(port_) +
           "/postgres";
}

bool PostgresCluster::start() {
    // The socket goes into the cluster's own folder, which its account can write; the port is the
    // one chosen at construction, so url() stays valid across a stop and start.
    const std::string options = "-c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                                " -c unix_socket_directories=" + folder_ + " -c fsync=off";
    running_ = run({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-o", options, "-l",
                    folder_ + "/server.log", "-w", "-t", "30", "start"}) == 0;
    return running_;
}

bool PostgresCluster::stop() {
    const bool stopped =
        run({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "fast", "-w", "stop"}) == 0;
    // After a failed stop running_ stays true, so the destructor tries again in immediate mode.
    if (stopped) running_ = false;
    return stopped;
}

std::optional<pid_t> PostgresCluster::server_pid() const {
    pid_t server = 0;
    std::ifstream(folder_ + "/data/postmaster.pid") >> server;
    if (server <= 0) return std::nullopt;
    return server;
}

std::vector<pid_t> PostgresCluster::children_of(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name in parentheses may hold spaces.
        // Read through the stream, which turns a process gone meanwhile into a failed read.
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        std::getline(stat_file, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        pid_t ppid = 0;
        std::istringstream(stat.substr(close + 1)) >> state >> ppid;
        if (ppid == parent) children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

bool PostgresCluster::signal_children(pid_t server, int signal_number) {
    bool sent = true;
    for (const pid_t child : children_of(server)) {
        // One that ended after the list was made needs no signal.
        sent = (::kill(child, signal_number) == 0 || errno == ESRCH) && sent;
    }
    return sent;
}

bool PostgresCluster::freeze() {
    frozen_ = true;
    const auto server = server_pid();
    // The server first: stopped, it starts no process the list would miss.
    if (!server || ::kill(*server, SIGSTOP) != 0) return false;
    return signal_children(*server, SIGSTOP);
}

bool PostgresCluster::thaw() {
    frozen_ = false;
    const auto server = server_pid();
    if (!server) return false;
    // The server last: stopped, it reaps no child while the list is made.
    const bool children = signal_children(*server, SIGCONT);
    return ::kill(*server, SIGCONT) == 0 && children;
}

// -X ignores any psqlrc, and the password travels in the environment so psql does not prompt for
// it.
bool PostgresCluster::sql(const std::string& statement) {
    return run({bin_ + "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                std::to_string(port_), "-U", "dartem", "-d", "postgres", "-c", statement},
               {{"PGPASSWORD", PASSWORD}}) == 0;
}

// Runs a command to its end, as the cluster's account, its output appended to the folder's log;
// the exit status, or -1.
int PostgresCluster::run(std::vector<std::string> command,
                         const std::map<std::string, std::string>& env) {
    // A fresh environment: the test's own variables, PGHOST for instance, do not reach the tools.
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + folder_, "LC_ALL=C"};
    for (const auto& [name, value] : env)
        environment.push_back(name + "=" + value);
    std::vector<char*> argv = exec_pointers(command);
    std::vector<char*> envp = exec_pointers(environment);
    const std::string log = folder_ + "/log";
    // Opened before the fork, with the test's own rights, so the child can still write to it after
    // changing account. If it fails, the command runs on with the test's own output.
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t pid = ::fork();
    if (pid < 0) {
        if (log_fd >= 0) ::close(log_fd);
        return -1;
    }
    if (pid == 0) {
        if (log_fd >= 0) {
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
        }
        if (::chdir(folder_.c_str()) != 0) ::_exit(125);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (uid_ &&
            (::setgroups(0, nullptr) != 0 || ::setgid(*gid_) != 0 || ::setuid(*uid_) != 0)) {
            ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace dartem::e2e
