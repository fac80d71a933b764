#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/platform/process.h"
#include "tests/support/temp_dir.h"

using namespace jx::platform;
using namespace std::chrono_literals;

namespace {
bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return cond();
}
}  // namespace

TEST(Process, StartDetachedPassesEachArgumentExactly) {
    jxtest::TempDir dir;
    const auto script = dir / "record.sh";
    jxtest::write_bytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::vector<std::string> args = {"2.8.9.3", "修复了\"下载\" 问题; rm -rf /", "$(id)", "a b"};
    ASSERT_TRUE(start_detached(script, args));
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(dir / "args.txt"); }));
    EXPECT_EQ(jxtest::read_bytes(dir / "args.txt"), "2.8.9.3\n修复了\"下载\" 问题; rm -rf /\n$(id)\na b\n");
    EXPECT_FALSE(start_detached(dir / "missing-program", {}));
}

TEST(Process, FindsAndEndsAProgramByNameIgnoringCase) {
    jxtest::TempDir dir;
    // A name no other suite uses: suites run side by side under ctest -j.
    const auto fake = dir / "JxProcessTest.exe";
    std::filesystem::copy_file("/bin/sleep", fake);
    ASSERT_TRUE(start_detached(fake, {"30"}));
    ASSERT_TRUE(wait_for([] { return find_process("jxprocesstest.EXE"); }));
    EXPECT_FALSE(find_process("JxProcessTest"));
    EXPECT_EQ(end_process("JXPROCESSTEST.exe"), 1);
    EXPECT_TRUE(wait_for([] { return !find_process("JxProcessTest.exe"); }));
}

TEST(Process, TheWatchSeesNewProcessesAtOnceAndAnExecWithinAFewScans) {
    jxtest::TempDir dir;
    const auto before = dir / "JxWatchBefore.exe";
    const auto after = dir / "JxWatchAfter.exe";
    std::filesystem::copy_file("/bin/sleep", after);
    // A shell under another name that turns itself into the second program a
    // moment later, on the same pid, as Wine does when it becomes the game.
    std::filesystem::copy_file("/bin/sh", before);
    const auto seen = [](const char* name) {
        for (const auto& p : watch_processes())
            if (p.name == name) return true;
        return false;
    };
    ASSERT_TRUE(start_detached(before, {"-c", "sleep 0.5; exec \"$0\" 30", after.string()}));
    // The first scan that meets the new pid reads its name.
    ASSERT_TRUE(wait_for([&] { return seen("JxWatchBefore.exe"); }));
    // Scanning once a second as the watch does, the exec shows within the
    // recheck period.
    bool found = false;
    for (int scan = 0; scan < 12 && !found; ++scan) {
        std::this_thread::sleep_for(250ms);
        found = seen("JxWatchAfter.exe");
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(seen("JxWatchBefore.exe"));
    EXPECT_EQ(end_process("JxWatchAfter.exe"), 1);
    // An ended process leaves the watch's list in the next scan.
    EXPECT_TRUE(wait_for([&] { return !seen("JxWatchAfter.exe"); }));
}
