#include "common/platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <mutex>

namespace jx::platform {

namespace {
std::mutex g_mutex;
std::filesystem::path g_override;
}  // namespace

std::filesystem::path program_folder() {
    {
        std::lock_guard lock(g_mutex);
        if (!g_override.empty()) return g_override;
    }
    if (const char* env = std::getenv("JXBOX_PROGRAM_FOLDER"); env && *env)
        return std::filesystem::path(env);
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

void set_program_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_mutex);
    g_override = folder;
}

std::filesystem::path temp_folder() {
    const char* env = std::getenv("TMPDIR");
    if (env && *env) return std::filesystem::path(env);
    return "/tmp";
}

bool is_private_folder(const std::filesystem::path& folder) {
    struct stat st {};
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::filesystem::path user_temp_folder() {
    if (const char* env = std::getenv("XDG_RUNTIME_DIR"); env && *env) {
        std::filesystem::path runtime(env);
        if (runtime.is_absolute() && is_private_folder(runtime)) return runtime;
    }
    std::filesystem::path base = temp_folder();
    if (!base.is_absolute()) {
        std::error_code ec;
        base = std::filesystem::absolute(base, ec);
        if (ec) return {};
    }
    const auto dir = base / ("tarvel-box-" + std::to_string(::geteuid()));
    // mkdir fails on anything already there (also a dangling symbolic link);
    // what is there is then checked, never followed.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!is_private_folder(dir)) return {};
    return dir;
}

std::filesystem::path find_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return {};
    const char* env = std::getenv("PATH");
    const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::filesystem::path dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || !dir.is_absolute()) continue;
        const auto candidate = dir / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

std::filesystem::path home_folder() {
    if (const char* env = std::getenv("HOME"); env && *env) return env;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

std::filesystem::path user_data_folder() {
    std::filesystem::path base;
    if (const char* env = std::getenv("XDG_DATA_HOME"); env && *env) base = env;
    else base = home_folder() / ".local" / "share";
    auto dir = base / "tarvel-box";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace jx::platform
