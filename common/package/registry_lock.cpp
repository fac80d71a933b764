#include "common/package/registry_lock.h"

#include "common/fs/beneath.h"

namespace jx::registry {

namespace {

// res_jxw/list.lock beneath the game folder: the folder is made and reached
// without following a link, so a link planted at res_jxw cannot make the
// lock file appear elsewhere.
fs::FileLock take_lock(const std::filesystem::path& game_folder, fs::FileLock::Wait wait) {
    fs::Beneath game(game_folder);
    if (!game.valid()) return fs::FileLock(-1, "list.lock", wait);
    game.create_folders("res_jxw");
    const auto folder = game.locate("res_jxw");
    const fs::Fd fd = folder ? game.open_folder(*folder) : fs::Fd();
    return fs::FileLock(fd.get(), "list.lock", wait, 0600);
}

}  // namespace

RegistryLock::RegistryLock(const std::filesystem::path& game_folder, fs::FileLock::Wait wait)
    : lock_(take_lock(game_folder, wait)) {}

}  // namespace jx::registry
