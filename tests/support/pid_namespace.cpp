/*
 * Builds the command line that runs a program, and any companions, in a process-id namespace of
 * its own under jxtest_pid_init. It also checks once per process whether that works on this
 * machine, and ends such a namespace from outside. pid_namespace_unavailable tries /bin/true
 * through in_own_pid_namespace and runs_cleanly and keeps the reason. end_pid_namespace finds the
 * namespace's init through /proc.
 */
#include "tests/support/pid_namespace.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace jxtest {

namespace {

// Only these fixed folders are searched, not PATH, and the first executable found wins; "" when
// there is none.
std::string find_unshare() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string path = std::string(dir) + "/unshare";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// The init is looked for beside the other built programs, so JX_BIN_DIR decides its folder.
std::string init_program() { return (bin_dir() / "jxtest_pid_init").string(); }

// Runs `argv` quietly; true when it ends with exit code 0.
bool runs_cleanly(const std::vector<std::string>& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The trial's stdout and stderr go to /dev/null so that unshare's complaints stay out of the
    // test log; stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

const std::string& pid_namespace_unavailable() {
    // The lambda runs only on the first call, so the trial spawn happens at most once per process
    // and every later call returns the same string.
    static const std::string why = [] {
        const std::string unshare = find_unshare();
        if (unshare.empty())
            return std::string("no unshare program on this machine: the real program is not started, so that it "
                               "cannot see or end processes of others");
        if (::access(init_program().c_str(), X_OK) != 0)
            return "the namespace's init " + init_program() + " is missing (build jxtest_pid_init)";
        // /bin/true exits 0, so the whole chain ends with 0 only when unshare made the namespace
        // and the init started and passed that code on.
        if (!runs_cleanly(in_own_pid_namespace({"/bin/true"})))
            return std::string("this machine gives no process-id namespace (unshare --pid --fork --mount-proc "
                               "failed; it needs root): the real program is not started, so that it cannot see "
                               "or end processes of others");
        return std::string();
    }();
    return why;
}

std::vector<std::string> in_own_pid_namespace(const std::vector<std::string>& argv,
                                              const std::vector<std::vector<std::string>>& companions) {
    // --kill-child has unshare SIGKILL its forked child if unshare itself dies; the init follows
    // and takes every remaining word as its own arguments.
    std::vector<std::string> out{find_unshare(), "--pid", "--fork", "--mount-proc", "--kill-child", init_program()};
    // Example: companions {{"/a","x"}} and argv {"/p"} give "... jxtest_pid_init --also /a x -- --
    // /p".
    for (const auto& c : companions) {
        out.push_back("--also");
        out.insert(out.end(), c.begin(), c.end());
        out.push_back("--");
    }
    out.push_back("--");
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void end_pid_namespace(int wrapper_pid) {
    if (wrapper_pid <= 0) return;
    // The namespace's init is the wrapper's only child. Ending it ends every
    // process of the namespace, and the wrapper, which waits for it, ends
    // after that.
    std::ifstream children("/proc/" + std::to_string(wrapper_pid) + "/task/" + std::to_string(wrapper_pid) +
                           "/children");
    int init = 0;
    // The file lists child pids separated by spaces; the first is the init. A missing or empty
    // file fails the read and leaves init at 0.
    if (children >> init && init > 0) {
        ::kill(init, SIGKILL);
        return;
    }
    // No init yet (or no longer): the wrapper takes its child along when it
    // ends (--kill-child).
    ::kill(wrapper_pid, SIGKILL);
}

}  // namespace jxtest
