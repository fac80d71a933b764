#pragma once
// Keeps every other writer of one game folder's registry out while a
// read-change-save of it runs: the installer, the box's block, unblock,
// uninstall and clean-ups, across processes. An exclusive flock() on
// game folder + res_jxw/list.lock, held from before the registry is opened
// until after it is saved.
#include <filesystem>

#include "common/fs/durable.h"

namespace jx::registry {

class RegistryLock {
public:
    // Creates res_jxw when missing and waits for the lock (or, with
    // Wait::No, takes it only when it is free: busy() otherwise). locked() is
    // false when the lock file cannot be opened (read-only game folder);
    // callers then go on without it, as a save there fails anyway.
    explicit RegistryLock(const std::filesystem::path& game_folder, fs::FileLock::Wait wait = fs::FileLock::Wait::Yes);
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool locked() const { return lock_.held(); }
    // Wait::No met another holder.
    bool busy() const { return lock_.busy(); }

private:
    fs::FileLock lock_;
};

}  // namespace jx::registry
