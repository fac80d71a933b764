// Putting an update archive over the program folder: all of it, or nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/updater/folder_snapshot.h"
#include "tests/updater/test_zip.h"
#include "updater/staged_install.h"

namespace {

namespace fs = std::filesystem;
using jx::updater::install_archive;
using jx::updater::InstallResult;
using jxtest::read_bytes;
using jxtest::write_bytes;

// Only the owner's execute bit counts; group and other bits are ignored, and fs::status follows a
// link to its target.
bool is_executable(const fs::path& p) {
    return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// Anything the install leaves lying about in the program folder besides the
// program's own files.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> out;
    // Only the top level of the folder is listed; rfind at position 0 is a prefix test, so a name
    // counts only when it begins with ".update-".
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".update-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// Each test gets its own TempDir with a program folder holding an executable box, a version file,
// a config in a subfolder and a file that no archive names.
class UpdaterInstall : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(program);
        write_bytes(program / "JX_box", "old box");
        // Mode 0755 lets the first test show that a box stored in the archive as 0644 still ends
        // up executable.
        fs::permissions(program / "JX_box", fs::perms(0755));
        write_bytes(program / "version.txt", "2.8.9.3");
        write_bytes(program / "Config" / "config.ini", "[box]\nkeep=1\n");
        write_bytes(program / "keep.txt", "not in the archive");
    }

    jxtest::TempDir dir;
    fs::path program = dir / "program";
    // The archive lies beside the program folder, so it never appears in a snapshot of that folder
    // or among its leftovers.
    fs::path archive = dir / "RAZOZORIRAVIV.zip";
};

TEST_F(UpdaterInstall, ReplacesAndAddsFilesAndLeavesTheRestAlone) {
    ASSERT_TRUE(jxtest::write_test_zip(archive, {
        {"JX_box", "new box", 0644},           // stored without x: keeps the old file's mode
        {"version.txt", "2.9.0.0"},
        {"data/", ""},
        {"data/skins/new.dat", "new data"},     // folders that do not exist yet
        {"helper.sh", "#!/bin/sh\n", 0755},    // new and executable by the archive's word
        {"readme.txt", "notes", 0644},
        {"Config/extra.ini", "[x]"},           // into an existing folder
    }));
    // The third argument names the box program; the next test shows a new file of that name made
    // executable although the archive stored no mode for it.
    ASSERT_EQ(install_archive(archive, program, "JX_box"), InstallResult::Ok);

    EXPECT_EQ(read_bytes(program / "JX_box"), "new box");
    EXPECT_TRUE(is_executable(program / "JX_box"));
    EXPECT_EQ(read_bytes(program / "version.txt"), "2.9.0.0");
    EXPECT_EQ(read_bytes(program / "data" / "skins" / "new.dat"), "new data");
    EXPECT_TRUE(is_executable(program / "helper.sh"));
    EXPECT_FALSE(is_executable(program / "readme.txt"));
    EXPECT_EQ(read_bytes(program / "Config" / "extra.ini"), "[x]");
    EXPECT_EQ(read_bytes(program / "Config" / "config.ini"), "[box]\nkeep=1\n");
    EXPECT_EQ(read_bytes(program / "keep.txt"), "not in the archive");
    EXPECT_TRUE(leftovers(program).empty());
}

TEST_F(UpdaterInstall, ANewBoxProgramIsMadeExecutable) {
    // Without an old box there is no old mode to keep, and the entry below stores no mode, so the
    // execute bit can come only from its being the named box.
    fs::remove(program / "JX_box");
    ASSERT_TRUE(jxtest::write_test_zip(archive, {{"JX_box", "new box"}}));
    ASSERT_EQ(install_archive(archive, program, "JX_box"), InstallResult::Ok);
    EXPECT_TRUE(is_executable(program / "JX_box"));
}

// Archives that must leave the program folder exactly as it was.
TEST_F(UpdaterInstall, AFailedInstallChangesNothing) {
    // A folder "plugins" and a file "cfg", so that the archive's file "plugins" and its entry
    // "cfg/x.ini" each clash with what is already there.
    write_bytes(program / "plugins" / "a.dll", "a folder where the archive has a file");
    write_bytes(program / "cfg", "a file where the archive has a folder");

    const std::vector<jxtest::TestZipEntry> good_start{{"JX_box", "new box"}, {"version.txt", "2.9.0.0"},
                                                       {"data/new.dat", "new"}};
    // The failing entry is always appended after the three good ones, so the install has already
    // placed files when it reaches it.
    auto with = [&](std::vector<jxtest::TestZipEntry> tail) {
        auto all = good_start;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const struct {
        const char* what;
        std::vector<jxtest::TestZipEntry> entries;
        InstallResult expected;
    } cases[] = {
        // Files before the clash ("JX_box", "data/new.dat") were already in
        // place when it came: they go back.
        {"a file meets a folder", with({{"plugins", "file"}}), InstallResult::Conflict},
        {"a folder meets a file", with({{"cfg/x.ini", "x"}}), InstallResult::Conflict},
        {"an entry leaving the folder", with({{"../escaped.txt", "x"}}), InstallResult::UnsafeEntry},
        {"an absolute entry", with({{"/tmp/absolute.txt", "x"}}), InstallResult::UnsafeEntry},
    };
    for (const auto& c : cases) {
        const auto before = jxtest::folder_snapshot(program);
        ASSERT_TRUE(jxtest::write_test_zip(archive, c.entries)) << c.what;
        EXPECT_EQ(install_archive(archive, program, "JX_box"), c.expected) << c.what;
        EXPECT_EQ(jxtest::folder_snapshot(program), before) << c.what;
        // With program at dir/program, "../escaped.txt" would land at dir/escaped.txt, so this
        // checks that nothing was written outside.
        EXPECT_FALSE(fs::exists(dir / "escaped.txt")) << c.what;
    }
}

TEST_F(UpdaterInstall, ADamagedArchiveChangesNothing) {
    // Entries are stored uncompressed, so the 4096 'q' bytes appear verbatim in the file, which
    // the find below depends on.
    ASSERT_TRUE(jxtest::write_test_zip(archive, {{"JX_box", "new box"}, {"version.txt", "2.9.0.0"},
                                                 {"zz_last.dat", std::string(4096, 'q')}}));
    const std::string whole = read_bytes(archive);
    // The last entry's stored data fails its CRC after the first entries were
    // unpacked.
    std::string bad_crc = whole;
    const auto at = bad_crc.find(std::string(4096, 'q'));
    ASSERT_NE(at, std::string::npos);
    // Byte 2000 of the stored data changes while every header stays intact, so reading gets past
    // the first entries and fails only at this entry's CRC check.
    bad_crc[at + 2000] = 'r';

    // The 22 bytes cut off are the minimal end-of-central-directory record of the zip format,
    // which locates the central directory; every case, even an HTML page or an empty file, must
    // report Damaged.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"damaged entry data", bad_crc},
        {"cut in the middle", whole.substr(0, whole.size() / 2)},
        {"no central directory", whole.substr(0, whole.size() - 22)},
        {"not a zip at all", "<html>404 Not Found</html>"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        const auto before = jxtest::folder_snapshot(program);
        write_bytes(archive, c.bytes);
        EXPECT_EQ(install_archive(archive, program, "JX_box"), InstallResult::Damaged) << c.what;
        EXPECT_EQ(jxtest::folder_snapshot(program), before) << c.what;
    }
}

}  // namespace
