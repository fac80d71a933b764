#include <gtest/gtest.h>

#include "common/text/codepage.h"
#include "common/zip/zip_extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

using namespace jx;
using jxtest::make_zip;
using jxtest::ZipItem;

namespace {
bool folder_is_empty(const std::filesystem::path& p) {
    return !std::filesystem::exists(p) || std::filesystem::is_empty(p);
}
}  // namespace

TEST(Zip, GbkNamesWithoutFlagAndUtf8NamesWithFlagLandAsUtf8) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "p.zip", make_zip({
        {utf8_to_gbk("Files/res_mods/版本/说明.txt"), "gbk"},
        {"Files/mods/版本/模组.wotmod", "utf8", true},
        {"Files/empty/", ""},
    }));
    ASSERT_EQ(zip::extract_all(dir / "p.zip", dir / "out"), zip::ExtractResult::Ok);
    EXPECT_EQ(jxtest::read_bytes(dir / "out/Files/res_mods/版本/说明.txt"), "gbk");
    EXPECT_EQ(jxtest::read_bytes(dir / "out/Files/mods/版本/模组.wotmod"), "utf8");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "out/Files/empty"));
}

TEST(Zip, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
    const std::vector<std::pair<const char*, ZipItem>> cases = {
        {"parent", {"Files/../../evil.txt", "x"}},
        {"absolute", {"/tmp/evil.txt", "x"}},
        {"backslash parent", {"Files\\..\\..\\evil.txt", "x"}},
        {"drive", {"C:\\evil.txt", "x"}},
        {"symlink", {"Files/link", "/etc/passwd", false, true}},
    };
    for (const auto& [label, bad] : cases) {
        jxtest::TempDir dir;
        jxtest::write_bytes(dir / "p.zip", make_zip({{"jxwinfo", "<Package/>"}, bad}));
        EXPECT_EQ(zip::extract_all(dir / "p.zip", dir / "a" / "out"), zip::ExtractResult::UnsafeEntry) << label;
        EXPECT_TRUE(folder_is_empty(dir / "a" / "out")) << label;
        EXPECT_FALSE(std::filesystem::exists(dir / "evil.txt")) << label;
    }
}

TEST(Zip, DamagedArchives) {
    jxtest::TempDir dir;
    const std::string good = make_zip({{"a.txt", std::string(1000, 'a')}});
    jxtest::write_bytes(dir / "notzip", "hello, not a zip");
    jxtest::write_bytes(dir / "truncated", good.substr(0, good.size() / 2));
    std::string bad_crc = good;
    bad_crc[40] ^= 0x55;  // inside the entry's data
    jxtest::write_bytes(dir / "badcrc", bad_crc);
    EXPECT_EQ(zip::extract_all(dir / "missing", dir / "o1"), zip::ExtractResult::OpenFailed);
    EXPECT_EQ(zip::extract_all(dir / "notzip", dir / "o2"), zip::ExtractResult::OpenFailed);
    EXPECT_EQ(zip::extract_all(dir / "truncated", dir / "o3"), zip::ExtractResult::OpenFailed);
    EXPECT_EQ(zip::extract_all(dir / "badcrc", dir / "o4"), zip::ExtractResult::ReadFailed);
}
