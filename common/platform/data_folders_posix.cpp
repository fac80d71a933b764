#include "common/platform/data_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include "common/platform/paths.h"

namespace jx::platform {

namespace {

// $<variable> when it is an absolute path (the XDG rule: relative values are
// ignored), else home + `fallback`.
std::filesystem::path xdg_base(const char* variable, const char* fallback) {
    if (const char* env = std::getenv(variable); env && env[0] == '/') return env;
    return home_folder() / fallback;
}

}  // namespace

FolderLayout folder_layout(const std::filesystem::path& program_folder) {
    std::error_code ec;
    // The marker counts even for a user who could write there (root): a
    // package's folder is never written by the programs.
    if (std::filesystem::exists(program_folder / kInstalledMarker, ec)) return FolderLayout::Installed;
    // access() also answers EROFS for a read-only mount. A folder that does
    // not exist yet (named by hand) is a portable one to be made, as the
    // programs have always made their Config folder there.
    if (::access(program_folder.c_str(), W_OK) != 0 && errno != ENOENT) return FolderLayout::Installed;
    return FolderLayout::Portable;
}

FolderLayout folder_layout() { return folder_layout(program_folder()); }

std::filesystem::path settings_file() {
    const auto program = program_folder();
    if (folder_layout(program) == FolderLayout::Portable) return program / "Config" / "config.ini";
    return xdg_base("XDG_CONFIG_HOME", ".config") / "tarvel-box" / "config.ini";
}

std::filesystem::path data_folder() {
    const auto program = program_folder();
    if (folder_layout(program) == FolderLayout::Portable) return program;
    return user_data_folder();
}

std::filesystem::path cache_folder() {
    if (folder_layout() == FolderLayout::Portable) return user_data_folder();
    const auto dir = xdg_base("XDG_CACHE_HOME", ".cache") / "tarvel-box";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

}  // namespace jx::platform
