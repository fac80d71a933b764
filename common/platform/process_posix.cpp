#include "common/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace jx::platform {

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

bool is_alive(int pid) {
    if (::kill(pid, 0) != 0) return errno == EPERM;
    // A zombie still answers kill(0); look at its state.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = content.rfind(')');
    if (close != std::string::npos && close + 2 < content.size()) return content[close + 2] != 'Z';
    return true;
}

}  // namespace

std::string process_name(int pid) {
    std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream cmd(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(cmd, argv0, '\0');
    if (!argv0.empty()) return last_component(argv0);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(dir + "/exe", ec);
    if (!ec) return exe.filename().string();
    return {};
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        int pid = std::stoi(name);
        std::string exe = process_name(pid);
        if (!exe.empty() && is_alive(pid)) out.push_back({pid, exe});
    }
    return out;
}

bool find_process(std::string_view exe_name) {
    for (const auto& p : list_processes())
        if (iequals(p.name, exe_name)) return true;
    return false;
}

int end_process(std::string_view exe_name, int grace_ms) {
    const int self = ::getpid();
    std::vector<int> victims;
    for (const auto& p : list_processes())
        if (p.pid != self && iequals(p.name, exe_name) && ::kill(p.pid, SIGTERM) == 0)
            victims.push_back(p.pid);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    for (int pid : victims) {
        while (is_alive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (is_alive(pid)) ::kill(pid, SIGKILL);
    }
    return static_cast<int>(victims.size());
}

bool start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workdir) {
    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are made.
    std::vector<std::string> storage;
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string dir = workdir.string();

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
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
            int err = errno;
            (void)::write(pipefd[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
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
