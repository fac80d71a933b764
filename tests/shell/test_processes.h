#pragma once
// Processes for the shell's tests: a stand-in program that records its
// arguments, a fake game process with a chosen executable name, and a child
// run of a real program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace jxtest {

// Copies the argument recorder (bin_dir()/shell_argv_recorder) to `target`;
// run there, it writes $JX_ARGV_RECORD_DIR/<file name>.args.
bool install_recorder(const std::filesystem::path& target);

// The arguments recorded in `record`, waiting up to `timeout_ms` for it.
std::optional<std::vector<std::string>> wait_for_record(const std::filesystem::path& record, int timeout_ms = 10000);

// A long sleep whose executable name (the last component of its argv[0]) is
// the file name of `path`: `path` is made a link to the system's sleep.
class FakeProcess {
public:
    explicit FakeProcess(std::filesystem::path path) : path_(std::move(path)) {}
    ~FakeProcess() { stop(); }
    FakeProcess(const FakeProcess&) = delete;
    FakeProcess& operator=(const FakeProcess&) = delete;

    bool start();
    bool running();
    void stop();
    int pid() const { return pid_; }

private:
    std::filesystem::path path_;
    int pid_ = -1;
    bool reaped_ = false;
};

// A real program of ours run with this process's environment in a
// process-id namespace of its own (pid_namespace.h: tests using it first
// JXTEST_REQUIRE_PID_NAMESPACE()); output goes to `log`. Its pid is that of
// the namespace's wrapper, which ends with the program's exit code once
// nothing of the namespace runs any more.
class ChildRun {
public:
    ChildRun() = default;
    ~ChildRun() { kill(); }
    ChildRun(const ChildRun&) = delete;
    ChildRun& operator=(const ChildRun&) = delete;

    // Each of `companions` (argument vectors) runs first in the same
    // namespace, until the program has ended.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& log, const std::vector<std::vector<std::string>>& companions = {});
    // Exit code, or nullopt when it still runs after `timeout_ms`.
    std::optional<int> wait(int timeout_ms);
    bool running();
    // Ends every process of the namespace.
    void kill();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
};

}  // namespace jxtest
