/*
 * Checks the fs helpers one behaviour per test: which archive entry paths are accepted,
 * case-insensitive resolution under a folder, what remove_tree and rename_path refuse, replacing
 * copies that keep the target on failure, flock-based locking, recognising write temporaries by
 * name, and a read that fails after opening. Every test works inside its own TempDir, and the copy
 * hook is set and cleared again within one test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/fs/files.h"
#include "tests/support/temp_dir.h"

using namespace jx;

TEST(Files, SafeRelativeEntries) {
    struct Case {
        const char* entry;
        bool safe;
    } cases[] = {
        {"res_mods\\1.0\\gui\\a.xml", true}, {"Files/mods/x.wotmod", true}, {"a/./b", true},
        {"../x", false},  {"a\\..\\..\\x", false}, {"/etc/passwd", false}, {"\\x", false},
        {"C:\\x", false}, {"c:x", false},          {"", false},            {"a/b:c", false},
    };
    // Both separators split components: any '..' component, a leading separator, a drive prefix
    // with or without a slash, any colon or an empty entry is rejected, while '.' components pass.
    for (const auto& c : cases) EXPECT_EQ(fs::is_safe_relative(c.entry), c.safe) << c.entry;
}

TEST(Files, ResolvesGameFolderPathsWithoutCase) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "Res_Mods" / "1.0" / "GUI");
    jxtest::write_bytes(dir / "Res_Mods" / "1.0" / "GUI" / "Main.xml", "x");
    // Each existing component is matched regardless of case and returned as spelled on disk.
    EXPECT_EQ(fs::resolve_nocase(dir.path(), "res_mods\\1.0\\gui\\main.xml"), dir / "Res_Mods/1.0/GUI/Main.xml");
    // Missing components are kept as written.
    EXPECT_EQ(fs::resolve_nocase(dir.path(), "res_mods/1.0/new/File.txt"), dir / "Res_Mods/1.0/new/File.txt");
    // join_entry appends under the base with the entry's backslashes turned into separators.
    EXPECT_EQ(fs::join_entry("/g", "res_mods\\v\\a.txt"), std::filesystem::path("/g/res_mods/v/a.txt"));
}

TEST(Files, RemoveTreeRefusesRootAndRelativePaths) {
    EXPECT_FALSE(fs::remove_tree("/"));
    EXPECT_FALSE(fs::remove_tree("/.."));
    EXPECT_FALSE(fs::remove_tree("relative/dir"));
    EXPECT_FALSE(fs::remove_tree(""));
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "a/b/c.txt", "x");
    EXPECT_TRUE(fs::remove_tree(dir / "a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Files, RenameFailsOverAnExistingTarget) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "a", "1");
    jxtest::write_bytes(dir / "b", "2");
    // No overwrite: the call fails and b keeps its content, while a free name succeeds.
    EXPECT_FALSE(fs::rename_path(dir / "a", dir / "b"));
    EXPECT_EQ(jxtest::read_bytes(dir / "b"), "2");
    EXPECT_TRUE(fs::rename_path(dir / "a", dir / "c"));
}

TEST(Files, FailedCopyLeavesTheTargetAsItWas) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "new.txt", "new");
    jxtest::write_bytes(dir / "t/old.txt", "old");
    EXPECT_TRUE(fs::copy_file_replace(dir / "new.txt", dir / "t/copy.txt"));
    EXPECT_EQ(jxtest::read_bytes(dir / "t/copy.txt"), "new");

    // Makes the copy step fail so the test can see old.txt survive; it is cleared before any
    // further copy.
    fs::set_copy_hook([](auto&, auto&) { return false; });  // as a full disk would
    EXPECT_FALSE(fs::copy_file_replace(dir / "new.txt", dir / "t/old.txt"));
    fs::set_copy_hook({});
    EXPECT_EQ(jxtest::read_bytes(dir / "t/old.txt"), "old");

    // A folder where the file belongs, a missing source: refused, nothing left behind.
    std::filesystem::create_directories(dir / "t/folder.txt/inner");
    EXPECT_FALSE(fs::copy_file_replace(dir / "new.txt", dir / "t/folder.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "t/folder.txt/inner"));
    EXPECT_FALSE(fs::copy_file_replace(dir / "missing.txt", dir / "t/old.txt"));
    EXPECT_EQ(jxtest::read_bytes(dir / "t/old.txt"), "old");
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "t")) ++entries, (void)e;
    // Exactly three entries, so the failed copies left no temporary file beside their targets.
    EXPECT_EQ(entries, 3);  // old.txt, copy.txt, folder.txt
}

TEST(Files, ExclusiveLockKeepsASecondHolderOut) {
    jxtest::TempDir dir;
    const auto file = dir / "x.lock";
    // Two separate opens give two open file descriptions, and flock locks belong to each
    // description, so the second conflicts with the first even within one process.
    const int first = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const int second = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(fs::lock_exclusive(first));
    // LOCK_NB makes the competing attempt fail at once instead of blocking the test.
    EXPECT_NE(::flock(second, LOCK_EX | LOCK_NB), 0);
    ::close(first);  // closing releases it
    EXPECT_TRUE(fs::lock_exclusive(second));
    ::close(second);
    EXPECT_FALSE(fs::lock_exclusive(-1));
}

TEST(Files, WriteTemporariesAreKnownByTheirNames) {
    struct Case {
        const char* name;
        std::optional<std::string> target;
    } cases[] = {
        {"f1431.bin.jxcopy8375_363", "f1431.bin"},
        {"list.xml.tmp12_0", "list.xml"},
        {"a.tmp1_2.jxcopy3_4", "a.tmp1_2"},
        {"a.txt", std::nullopt},
        {"a.txt.jxcopy", std::nullopt},
        {"a.txt.jxcopy12", std::nullopt},
        {"a.txt.jxcopy12_", std::nullopt},
        {"a.txt.jxcopy_3", std::nullopt},
        {"a.txt.jxcopy1_2.bak", std::nullopt},
        {"a.txt.jxcopyx_2", std::nullopt},
        {".jxcopy1_2", std::nullopt},
        {"notes.tmp", std::nullopt},
    };
    // A name counts only if it ends in '.jxcopy' or '.tmp', then digits, '_' and digits with
    // nothing after; only that last suffix is cut, so 'a.tmp1_2.jxcopy3_4' gives 'a.tmp1_2', and a
    // suffix with no name before it gives nothing.
    for (const auto& c : cases) EXPECT_EQ(fs::write_temporary_target(c.name), c.target) << c.name;
}

// A read that fails after the open (a folder opens, then read() says EISDIR)
// is no file, never an exception out of the reader.
TEST(Files, AReadThatFailsAfterTheOpenGivesNothing) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    EXPECT_FALSE(jx::fs::read_file(dir / "folder").has_value());
}
