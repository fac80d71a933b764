#pragma once
// Starting a program of ours from a test: argument vector, extra environment,
// its first output line, its end with a time limit.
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

    // One line of the child's standard output (without the newline), or
    // nullopt when none came within `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);

    // Waits for the end; the exit code, or nullopt on time-out (the child
    // then still runs).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // True while the child has not ended (reaps it when it has).
    bool running();
    void kill();

    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_fd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffer_;
};

}  // namespace jxtest
