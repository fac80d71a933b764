#pragma once
// The one child-process class of the tests: starting a program of ours with
// its argument vector and extra environment (in a process-id namespace of its
// own where it looks for or ends processes), reading its output line by line
// or keeping it in a log file, and its end with a time limit.
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jxtest {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills the child when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` (argv[0] is the program path) and the
    // environment of this process changed by `env` (an empty value removes
    // the variable). With `capture_stdout` the child's standard output can be
    // read with read_line(). False when it could not be started.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, bool capture_stdout = false);

    // The same in a process-id namespace of its own (tests/support/
    // pid_namespace.h; a test using it first JXTEST_REQUIRE_PID_NAMESPACE()),
    // with each of `companions` (argument vectors) started first in that
    // namespace and ended when the program has ended. The program sees only
    // the processes of its namespace. The exit code is the program's; the
    // child ends once nothing of the namespace runs, and kill() ends all of it.
    bool start_in_own_pid_namespace(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env = {},
                                    const std::vector<std::vector<std::string>>& companions = {});

    // Where the child's standard output and error go (appended) for the
    // next start: a log file, "/dev/null", or "" for this process's own.
    void log_to(std::filesystem::path log) { log_ = std::move(log); }

    // One line of the child's standard output (without the newline), or
    // nullopt when none came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Waits for the end; the exit code, or nullopt on time-out (the child
    // then still runs).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    std::optional<int> wait(int timeout_ms) { return wait(std::chrono::milliseconds(timeout_ms)); }
    // True while the child has not ended (reaps it when it has).
    bool running();
    void kill();

    int pid() const { return pid_; }

private:
    bool spawn(std::vector<std::string> argv_s, const std::map<std::string, std::string>& env, bool capture_stdout);

    int pid_ = -1;
    bool own_namespace_ = false;
    int out_fd_ = -1;
    std::filesystem::path log_;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffer_;
};

}  // namespace jxtest
