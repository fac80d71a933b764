#include "common/package/registry_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/fs/files.h"

namespace jx::registry {

RegistryLock::RegistryLock(const std::filesystem::path& game_folder) {
    const auto folder = fs::resolve_nocase(game_folder, "res_jxw");
    fs::create_folder_path(folder);
    const auto file = folder / "list.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0 && !fs::lock_exclusive(fd_)) {
        ::close(fd_);
        fd_ = -1;
    }
}

RegistryLock::~RegistryLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace jx::registry
