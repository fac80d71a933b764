#pragma once
// Running a real program of ours (the box, the updater) in a process-id
// namespace of its own: `unshare --pid --fork --mount-proc`, with a small
// init (jxtest_pid_init) as the namespace's first process. The program sees
// only the processes of its namespace, so it can neither find nor end
// anything else that runs on this machine.
#include <string>
#include <vector>

namespace jxtest {

// "" when programs can be run in a namespace of their own here; otherwise why
// not (as a test's skip message).
const std::string& pid_namespace_unavailable();

// The argument vector that runs `argv` (argv[0] a path) in a namespace of its
// own. Each of `companions` (argument vectors too) is started first in the
// same namespace and runs until the main program has ended. The process
// started with it ends, with the main program's exit code, once every
// process of the namespace has ended.
std::vector<std::string> in_own_pid_namespace(const std::vector<std::string>& argv,
                                              const std::vector<std::vector<std::string>>& companions = {});

// Ends every process of the namespace run by `wrapper_pid` (a process started
// with in_own_pid_namespace, a child of this one) without reaping it: once the
// caller has reaped it, nothing of the namespace runs any more.
void end_pid_namespace(int wrapper_pid);

}  // namespace jxtest

// Skips the test, with the reason, where programs cannot get a namespace.
#define JXTEST_REQUIRE_PID_NAMESPACE()                                              \
    do {                                                                            \
        if (const std::string& why_ = ::jxtest::pid_namespace_unavailable(); !why_.empty()) \
            GTEST_SKIP() << why_;                                                   \
    } while (0)
