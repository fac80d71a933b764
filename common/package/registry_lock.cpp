#include "common/package/registry_lock.h"

#include "common/fs/files.h"

namespace jx::registry {

namespace {

std::filesystem::path lock_file(const std::filesystem::path& game_folder) {
    const auto folder = fs::resolve_nocase(game_folder, "res_jxw");
    fs::create_folder_path(folder);
    return folder / "list.lock";
}

}  // namespace

RegistryLock::RegistryLock(const std::filesystem::path& game_folder, fs::FileLock::Wait wait)
    : lock_(lock_file(game_folder), wait, 0600) {}

}  // namespace jx::registry
