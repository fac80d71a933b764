#include "tests/shell/test_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/pid_namespace.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace jxtest {

namespace {

int spawn(const std::vector<std::string>& storage_in, const std::filesystem::path& log) {
    std::vector<std::string> storage = storage_in;
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = log.empty() ? std::string("/dev/null") : log.string();
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

bool install_recorder(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::filesystem::copy_file(bin_dir() / "shell_argv_recorder", target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    return !ec;
}

std::optional<std::vector<std::string>> wait_for_record(const std::filesystem::path& record, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!std::filesystem::exists(record)) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string bytes = read_bytes(record);
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            args.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

bool FakeProcess::start() {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (!std::filesystem::exists(path_)) std::filesystem::create_symlink("/bin/sleep", path_, ec);
    if (ec) return false;
    pid_ = spawn({path_.string(), "60"}, {});
    reaped_ = false;
    return pid_ > 0;
}

bool FakeProcess::running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

void FakeProcess::stop() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }
}

bool ChildRun::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                     const std::filesystem::path& log, const std::vector<std::vector<std::string>>& companions) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(in_own_pid_namespace(argv, companions), log);
    status_.reset();
    return pid_ > 0;
}

std::optional<int> ChildRun::wait(int timeout_ms) {
    if (status_) return status_;
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ChildRun::running() { return pid_ > 0 && !wait(0).has_value(); }

void ChildRun::kill() {
    if (pid_ > 0 && !status_) {
        end_pid_namespace(pid_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = 137;
    }
}

}  // namespace jxtest
