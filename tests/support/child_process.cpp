/*
 * Starts a program with posix_spawn, either directly or wrapped by in_own_pid_namespace, and gives
 * it this process's environment merged with the caller's overrides. Standard output is piped for
 * read_line when capture is requested; otherwise it is appended, together with standard error, to
 * the log file, or inherited when no log is set. running() polls waitpid without blocking and
 * keeps the status; wait() and kill() both rely on it, so pid_, reaped_ and status_ are shared by
 * all three. read_line keeps unfinished output in buffer_ between calls.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tests/support/pid_namespace.h"

// The inherited environment, used as the base of the child's environment.
extern char** environ;

namespace jxtest {

ChildProcess::~ChildProcess() {
    kill();
    if (out_fd_ >= 0) ::close(out_fd_);
}

bool ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, bool capture_stdout) {
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    // Set before spawning, so that kill() later chooses between ending the whole namespace and
    // sending SIGKILL to the one child.
    own_namespace_ = false;
    return spawn(std::move(argv_s), env, capture_stdout);
}

bool ChildProcess::start_in_own_pid_namespace(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env,
                                              const std::vector<std::vector<std::string>>& companions) {
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    own_namespace_ = true;
    // Standard output is never captured in this mode.
    return spawn(in_own_pid_namespace(argv_s, companions), env, false);
}

bool ChildProcess::spawn(std::vector<std::string> argv_s, const std::map<std::string, std::string>& env,
                         bool capture_stdout) {
    // The pointers point into argv_s, so argv_s must stay alive until posix_spawn returns; the
    // list is null-terminated as exec requires.
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    // Any inherited entry whose name, the text up to the first '=', appears in env is dropped, so
    // the caller's value replaces it instead of appearing twice.
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) env_s.push_back(entry);
    }
    // An empty value only removes the variable: {"http_proxy", ""} drops the inherited entry and
    // adds none.
    for (const auto& [k, v] : env)
        if (!v.empty()) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipefd[2] = {-1, -1};
    if (capture_stdout) {
        // The child's copy made by dup2 does not carry close-on-exec, so the child keeps its
        // standard output while both original pipe ends close at exec.
        if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    } else if (!log_.empty()) {
        // Standard output is opened for appending, then standard error is pointed at the same
        // file.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    // argv[0] is used as the path itself, with no PATH search. posix_spawn returns an error
    // number, not -1.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end so that read_line sees end-of-file once the child exits; if
    // the start failed, the read end is closed too.
    if (capture_stdout) {
        ::close(pipefd[1]);
        if (rc != 0) ::close(pipefd[0]);
        else out_fd_ = pipefd[0];
    }
    if (rc != 0) return false;
    // reaped_ is cleared so that running() waits on the new pid.
    pid_ = pid;
    reaped_ = false;
    return true;
}

// Lines already buffered are returned first, even after the pipe has closed. On end-of-file or a
// read error the descriptor is closed, and any trailing text without a newline is never returned.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        if (out_fd_ < 0) return std::nullopt;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd pfd{out_fd_, POLLIN, 0};
        // On a poll time-out or interruption, the loop recomputes the time left, and the deadline
        // check ends it.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_fd_);
            out_fd_ = -1;
            continue;
        }
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

bool ChildProcess::running() {
    if (pid_ < 0 || reaped_) return false;
    // waitpid returns 0 while the child runs. Once it returns the pid, status_ holds the exit
    // status for wait().
    const pid_t r = ::waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A negative pid_ means nothing was ever started.
    if (pid_ < 0) return std::nullopt;
    if (WIFEXITED(status_)) return WEXITSTATUS(status_);
    // An end by signal maps to 128 plus the signal number: SIGKILL (9) gives 137.
    return 128 + (WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
}

void ChildProcess::kill() {
    if (running()) {
        // In its own namespace, everything in that namespace is ended; otherwise only the child is
        // killed. The blocking waitpid then reaps it.
        if (own_namespace_) end_pid_namespace(pid_);
        else ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

}  // namespace jxtest
