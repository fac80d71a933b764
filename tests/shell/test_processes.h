#pragma once
// Processes for the shell's tests: a stand-in program that records its
// arguments, a fake game process with a chosen executable name, and a child
// run of a real program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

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

    bool start();
    bool running() { return child_.running(); }
    void stop() { child_.kill(); }
    int pid() const { return child_.pid(); }

private:
    std::filesystem::path path_;
    ChildProcess child_;
};

// A real program of ours run with this process's environment in a
// process-id namespace of its own (pid_namespace.h: tests using it first
// JXTEST_REQUIRE_PID_NAMESPACE()); output goes to `log`. Its pid is that of
// the namespace's wrapper, which ends with the program's exit code once
// nothing of the namespace runs any more.
class ChildRun : public ChildProcess {
public:
    // Each of `companions` (argument vectors) runs first in the same
    // namespace, until the program has ended.
    bool start(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& log, const std::vector<std::vector<std::string>>& companions = {}) {
        log_to(log.empty() ? std::filesystem::path("/dev/null") : log);
        return start_in_own_pid_namespace(program, args, {}, companions);
    }
};

}  // namespace jxtest
