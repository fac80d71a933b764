/*
 * Tests two platform helpers: user_temp_folder, which must hand back a private per-user folder or
 * nothing, and release_free_memory, which must return freed heap pages to the system. The
 * UserTempFolder fixture points TMPDIR at a fresh folder and clears XDG_RUNTIME_DIR, so only what
 * each test arranges can be chosen; mine() is the folder expected under TMPDIR.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "common/platform/memory.h"
#include "common/platform/paths.h"
#include "tests/support/temp_dir.h"
#include "tests/support/env_guard.h"

using namespace jx;

namespace {

// TMPDIR and XDG_RUNTIME_DIR for one test, put back afterwards.
class UserTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("TMPDIR", (dir / "tmp").string());
        // Cleared so the session's real runtime folder is never picked.
        env.unset("XDG_RUNTIME_DIR");
        std::filesystem::create_directories(dir / "tmp");
    }
    std::filesystem::path mine() const { return dir / "tmp" / ("tarvel-box-" + std::to_string(geteuid())); }

    // Declared before env, so on destruction the environment is restored before the folder goes.
    jxtest::TempDir dir;
    jxtest::EnvGuard env;
};

mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // lstat reports a link itself rather than its target; the mask drops the file type bits.
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(UserTempFolder, CreatedPrivateUnderTheTempFolder) {
    EXPECT_EQ(platform::user_temp_folder(), mine());
    EXPECT_EQ(mode_of(mine()), 0700u);
    // Once there, the same folder again.
    EXPECT_EQ(platform::user_temp_folder(), mine());
}

TEST_F(UserTempFolder, RuntimeFolderIsUsedWhenItIsPrivate) {
    std::filesystem::create_directories(dir / "run");
    ::chmod((dir / "run").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    EXPECT_EQ(platform::user_temp_folder(), dir / "run");
    // One that others may write to is passed over.
    ::chmod((dir / "run").c_str(), 0777);
    EXPECT_EQ(platform::user_temp_folder(), mine());
}

TEST_F(UserTempFolder, FolderThatOthersControlIsRefused) {
    struct Case {
        const char* label;
        std::function<bool()> arrange;  // false: cannot be arranged here
    } cases[] = {
        {"world writable", [&] { std::filesystem::create_directory(mine()); return ::chmod(mine().c_str(), 0777) == 0; }},
        {"group writable", [&] { std::filesystem::create_directory(mine()); return ::chmod(mine().c_str(), 0770) == 0; }},
        {"owned by someone else", [&] {
             std::filesystem::create_directory(mine());
             ::chmod(mine().c_str(), 0700);
             // Handing the folder to another owner needs root; elsewhere the case is skipped.
             return ::geteuid() == 0 && ::chown(mine().c_str(), 65534, 65534) == 0;
         }},
        {"a symbolic link to a private folder", [&] {
             std::filesystem::create_directories(dir / "elsewhere");
             ::chmod((dir / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(dir / "elsewhere", mine());
             return true;
         }},
        {"a dangling symbolic link", [&] {
             std::filesystem::create_directory_symlink(dir / "nowhere", mine());
             return true;
         }},
        {"a file", [&] { jxtest::write_bytes(mine(), "x"); return true; }},
    };
    for (const auto& c : cases) {
        // remove_all on a link removes the link, not the folder it points at.
        std::filesystem::remove_all(mine());
        if (!c.arrange()) continue;
        EXPECT_EQ(platform::user_temp_folder(), std::filesystem::path()) << c.label;
        // Checked for every case: refusing the dangling link must not create its target.
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere")) << c.label;
    }
}

namespace {
long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // The second statm field counts resident pages; a failed read leaves it zero.
    return resident * ::sysconf(_SC_PAGESIZE);
}
}  // namespace

// Small blocks freed below one still in use stay with the allocator until
// the release hands their pages back.
TEST(PlatformMemory, FreedHeapGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // 200000 blocks of 256 bytes come to 51.2 million bytes, well above the 20 MiB the release
    // must give back.
    std::vector<char*> blocks(200000);
    for (auto& b : blocks) {
        b = static_cast<char*>(std::malloc(256));
        // Touching every byte makes the pages resident, so their release shows in statm.
        std::fill(b, b + 256, 'x');
    }
    char* pin = static_cast<char*>(std::malloc(256));  // above the others: no trim at the top
    pin[0] = 'p';
    for (char* b : blocks) std::free(b);
    const long before = resident_bytes();
    jx::platform::release_free_memory();
    const long after = resident_bytes();
    // Freed only after the second reading, so the top of the heap stays in use throughout.
    std::free(pin);
    EXPECT_GT(before - after, 20L << 20) << "before " << before << ", after " << after;
}
