#include "common/platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace jx::platform {

// close_range(2)'s flag that marks the range close-on-exec instead of
// closing it (Linux 5.11); older kernels take the loop instead.
constexpr unsigned kCloseRangeCloexec = 1U << 2;

namespace {

std::string last_component(std::string_view s) {
    auto pos = s.find_last_of("/\\");
    return std::string(pos == std::string_view::npos ? s : s.substr(pos + 1));
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

namespace {

// The first argument of a process's command line, read with one small read:
// the process list is scanned every second while the box waits for the game,
// so this stays cheap. Empty for kernel threads and zombies, whose command
// line is empty.
std::string first_argument(const char* pid_dir) {
    const std::string path = std::string(pid_dir) + "/cmdline";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4096];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return {};
    return std::string(buf, strnlen(buf, static_cast<size_t>(n)));
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

}  // namespace

namespace {

// The process table of a /proc folder, showing the processes whose entry
// belongs to one user.
class ProcTable final : public ProcessTable {
public:
    ProcTable(std::filesystem::path root, uid_t owner) : root_(std::move(root)), owner_(owner) {
        system_ = std::filesystem::path("/proc") == root_;
    }

    std::vector<int> pids() override {
        std::vector<int> out;
        DIR* proc = ::opendir(root_.c_str());
        if (!proc) return out;
        const int dir_fd = ::dirfd(proc);
        while (const dirent* e = ::readdir(proc)) {
            if (!all_digits(e->d_name)) continue;
            struct stat st {};
            if (::fstatat(dir_fd, e->d_name, &st, 0) == 0 && st.st_uid == owner_) out.push_back(std::atoi(e->d_name));
        }
        ::closedir(proc);
        return out;
    }

    std::string name(int pid) override {
        const std::string dir = (root_ / std::to_string(pid)).string();
        if (!owned(dir)) return {};
        std::string argv0 = first_argument(dir.c_str());
        if (!argv0.empty()) return last_component(argv0);
        std::error_code ec;
        auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
        if (!ec) return exe.filename().string();
        return {};
    }

    bool signal(int pid, int sig) override {
        if (!system_ || pid <= 0) return false;
        // The pidfd holds on to this very process, so the owner checked
        // below is the owner of the process that gets the signal, even when
        // the pid is reused meanwhile.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) {
            if (errno != ENOSYS) return false;
            return owned("/proc/" + std::to_string(pid)) && ::kill(pid, sig) == 0;
        }
        const bool ok = owned("/proc/" + std::to_string(pid)) && ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
        ::close(fd);
        return ok;
    }

    bool alive(int pid) override {
        if (system_ && ::kill(pid, 0) != 0 && errno != EPERM) return false;
        // A zombie still answers kill(0); look at its state. Read with plain
        // read(): a process reaped between the open and the read makes it
        // fail with ESRCH, which a stream buffer would throw out of.
        const int fd = ::open((root_ / std::to_string(pid) / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        std::string content;
        char buf[512];
        for (;;) {
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) content.clear();
                break;
            }
            content.append(buf, static_cast<size_t>(got));
        }
        ::close(fd);
        if (content.empty()) return false;
        auto close = content.rfind(')');
        if (close != std::string::npos && close + 2 < content.size()) return content[close + 2] != 'Z';
        return true;
    }

private:
    bool owned(const std::string& dir) const {
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0 && st.st_uid == owner_;
    }

    std::filesystem::path root_;
    uid_t owner_;
    bool system_ = false;
};

std::atomic<ProcessTable*> g_table{nullptr};

ProcessTable& machine_table() {
    static const std::unique_ptr<ProcessTable> table = make_proc_table();
    return *table;
}

}  // namespace

std::unique_ptr<ProcessTable> make_proc_table(std::filesystem::path proc_root, uid_t owner) {
    return std::make_unique<ProcTable>(std::move(proc_root), owner);
}

ProcessTable& process_table() {
    ProcessTable* table = g_table.load();
    return table ? *table : machine_table();
}

ProcessTable* replace_process_table(ProcessTable* table) { return g_table.exchange(table); }

std::string process_name(int pid) { return process_table().name(pid); }

bool signal_process(int pid, int sig) { return process_table().signal(pid, sig); }

namespace {

// Names found in earlier watch scans. Every file read under /proc costs a few
// system calls per process, and the game watch scans the list every second:
// a process seen before is looked at again only every kRecheckScans scans
// (to notice an exec, as when Wine turns a new process into the game, or a
// zombie), while a new pid is read at once. A gap of kFreshAfter between
// scans, or another table, forgets everything, so that a pid reused
// meanwhile is never given the name of the process that had it before.
constexpr unsigned kRecheckScans = 8;
constexpr auto kFreshAfter = std::chrono::seconds(3);

struct KnownProcess {
    std::string name;
    unsigned seen_at = 0;
    // A pid met for the first time may be a child between fork and exec,
    // still wearing its parent's command line: it is read again next scan.
    bool settled = false;
};
std::mutex g_known_mutex;
std::unordered_map<int, KnownProcess> g_known;
unsigned g_scan = 0;
std::chrono::steady_clock::time_point g_last_scan;
const ProcessTable* g_known_table = nullptr;

}  // namespace

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    ProcessTable& table = process_table();
    // A zombie has neither a command line nor an executable link, so it has
    // no name and is left out, as are kernel threads.
    for (int pid : table.pids())
        if (std::string name = table.name(pid); !name.empty()) out.push_back({pid, std::move(name)});
    return out;
}

std::vector<ProcessInfo> watch_processes() {
    std::vector<ProcessInfo> out;
    ProcessTable& table = process_table();
    std::lock_guard lock(g_known_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - g_last_scan > kFreshAfter || g_known_table != &table) g_known.clear();
    g_last_scan = now;
    g_known_table = &table;
    const unsigned scan = ++g_scan;
    for (int pid : table.pids()) {
        auto [it, fresh] = g_known.try_emplace(pid);
        KnownProcess& known = it->second;
        // Rechecks are spread over the scans rather than all in one.
        if (fresh || !known.settled || (static_cast<unsigned>(pid) + scan) % kRecheckScans == 0) {
            known.settled = !fresh;
            known.name = table.name(pid);
        }
        known.seen_at = scan;
        if (!known.name.empty()) out.push_back({pid, known.name});
    }
    std::erase_if(g_known, [scan](const auto& entry) { return entry.second.seen_at != scan; });
    return out;
}

bool find_process(std::string_view exe_name) {
    for (const auto& p : watch_processes())
        if (iequals(p.name, exe_name)) return true;
    return false;
}

int end_process(std::string_view exe_name, int grace_ms) {
    ProcessTable& table = process_table();
    const int self = ::getpid();
    std::vector<int> victims;
    for (const auto& p : list_processes())
        if (p.pid != self && iequals(p.name, exe_name) && table.signal(p.pid, SIGTERM)) victims.push_back(p.pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    for (int pid : victims) {
        while (table.alive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (table.alive(pid)) table.signal(pid, SIGKILL);
    }
    return static_cast<int>(victims.size());
}

std::vector<std::string> child_environment(const std::vector<std::string>& env) {
    std::vector<std::string> out;
    for (const auto& item : env)
        if (!std::string_view(item).starts_with("QTWEBENGINE_")) out.push_back(item);
    return out;
}

std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return child_environment(env);
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workdir, const std::vector<std::string>* environment) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = environment ? *environment : child_environment();
    std::vector<char*> envp;
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string dir = workdir.string();
    const long max_fd = ::sysconf(_SC_OPEN_MAX);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;

    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return false;
    }
    if (child == 0) {
        ::close(pipefd[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        // Nothing of this process's beyond the standard streams reaches the
        // program: every other descriptor closes at exec (the error pipe
        // too, which is how a successful exec is seen).
        if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeCloexec) != 0) {
            for (long fd = 3; fd < max_fd; ++fd)
                if (fd != pipefd[1]) ::close(static_cast<int>(fd));
        }
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            int err = errno;
            (void)::write(pipefd[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        (void)::write(pipefd[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        n = ::read(pipefd[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(pipefd[0]);
    return n == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace jx::platform
