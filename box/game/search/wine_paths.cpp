// Where the desktop and the Wine prefix are, and how a Windows path of the
// prefix becomes a folder of this machine.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "box/game/search/folder_search.h"
#include "common/fs/files.h"
#include "common/platform/paths.h"

extern char** environ;

namespace jx::box::game::search {

namespace stdfs = std::filesystem;

namespace {

// Runs a program found on PATH with its arguments (no shell) and gives what it
// printed, or nullopt when it could not run or did not end well.
std::optional<std::string> run_for_output(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

}  // namespace

stdfs::path desktop_folder() {
    if (auto out = run_for_output({"xdg-user-dir", "DESKTOP"})) {
        std::string line = out->substr(0, out->find('\n'));
        if (!line.empty() && line.front() == '/') return stdfs::path(line);
    }
    return jx::platform::home_folder() / "Desktop";
}

stdfs::path wine_prefix() {
    const char* env = std::getenv("WINEPREFIX");
    if (env && *env) return stdfs::path(env);
    return jx::platform::home_folder() / ".wine";
}

std::optional<stdfs::path> windows_to_unix(const stdfs::path& prefix, std::string_view windows_path) {
    std::string_view p = windows_path;
    if (p.starts_with("\\\\?\\") || p.starts_with("\\??\\")) p.remove_prefix(4);
    if (p.size() < 2 || p[1] != ':') return std::nullopt;
    char letter = p[0];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return std::nullopt;
    std::string_view rest = p.substr(2);
    // "C:" alone names the current folder of drive C, which a program of ours
    // does not have; only "C:\..." is a full path.
    if (rest.empty() || (rest.front() != '\\' && rest.front() != '/')) return std::nullopt;

    std::string entry;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = rest.find_first_of("\\/", pos);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") return std::nullopt;
        if (part.find('\0') != std::string_view::npos) return std::nullopt;
        if (!part.empty() && part != ".") {
            if (!entry.empty()) entry.push_back('/');
            entry.append(part);
        }
        pos = end + 1;
    }

    const stdfs::path dosdevices = prefix / "dosdevices";
    std::error_code ec;
    stdfs::path drive;
    for (std::string name : {std::string{letter, ':'}, std::string{static_cast<char>(letter - 'a' + 'A'), ':'}}) {
        stdfs::path candidate = dosdevices / name;
        if (stdfs::exists(stdfs::symlink_status(candidate, ec))) {
            drive = candidate;
            break;
        }
    }
    if (drive.empty()) return std::nullopt;
    // The drive's own folder, with its link resolved (c: -> ../drive_c).
    stdfs::path root = stdfs::canonical(drive, ec);
    if (ec || !stdfs::is_directory(root, ec)) return std::nullopt;

    stdfs::path result = entry.empty() ? root : jx::fs::resolve_nocase(root, entry);
    const char last = rest.back();
    if ((last == '\\' || last == '/') && !entry.empty()) result = stdfs::path(jx::fs::with_trailing_separator(result.string()));
    if (entry.empty()) result = stdfs::path(jx::fs::with_trailing_separator(result.string()));
    return result;
}

}  // namespace jx::box::game::search
