#pragma once
// Keeps every other writer of one game folder's registry out while a
// read-change-save of it runs: the installer, the box's block, unblock,
// uninstall and clean-ups, across processes. An exclusive flock() on
// game folder + res_jxw/list.lock, held from before the registry is opened
// until after it is saved.
#include <filesystem>

namespace jx::registry {

class RegistryLock {
public:
    // Creates res_jxw when missing and waits for the lock. locked() is false
    // when the lock file cannot be opened (read-only game folder); callers
    // then go on without it, as a save there fails anyway.
    explicit RegistryLock(const std::filesystem::path& game_folder);
    ~RegistryLock();
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace jx::registry
