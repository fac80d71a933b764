#include <gtest/gtest.h>
#include <zip.h>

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

namespace {
// A deflated archive made with libzip, for the sizes a stored one can't
// reach cheaply: `entries` files of `each` zero bytes.
std::string deflated_zip(const std::filesystem::path& where, size_t entries, size_t each) {
    int err = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return {};
    static const std::string zeros(64ULL << 20, '\0');
    for (size_t i = 0; i < entries; ++i) {
        zip_source_t* src = zip_source_buffer(z, zeros.data(), each, 0);
        const std::string name = "Files/f" + std::to_string(i) + ".bin";
        zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
    }
    zip_close(z);
    return jxtest::read_bytes(where);
}
}  // namespace

// Packages that unpack past the limits are refused whole, before the first
// byte reaches the destination; an ordinary archive within them unpacks.
TEST(Zip, ArchivesPastTheUnpackingLimitsAreRefusedBeforeAnythingIsWritten) {
    jxtest::TempDir dir;
    // 64 MiB of zeros deflate to about 64 KiB: a ratio only a bomb has.
    ASSERT_FALSE(deflated_zip(dir / "bomb.zip", 1, 64ULL << 20).empty());
    ASSERT_LT(std::filesystem::file_size(dir / "bomb.zip"), 1u << 20);
    ASSERT_FALSE(deflated_zip(dir / "many.zip", 40, 10).empty());
    ASSERT_FALSE(deflated_zip(dir / "big.zip", 3, 1000).empty());

    zip::Limits few;
    few.max_entries = 39;
    zip::Limits small;
    small.max_total_bytes = 2999;
    const struct {
        const char* label;
        const char* archive;
        zip::Limits limits;
    } cases[] = {
        {"ratio", "bomb.zip", {}},
        {"entry count", "many.zip", few},
        {"total size", "big.zip", small},
    };
    for (const auto& c : cases) {
        const auto out = dir / c.label;
        EXPECT_EQ(zip::extract_all(dir / c.archive, out, {}, c.limits), zip::ExtractResult::TooLarge) << c.label;
        EXPECT_TRUE(folder_is_empty(out)) << c.label;
    }
    // Right at the limits, the same archives unpack.
    few.max_entries = 40;
    small.max_total_bytes = 3000;
    EXPECT_EQ(zip::extract_all(dir / "many.zip", dir / "ok1", {}, few), zip::ExtractResult::Ok);
    EXPECT_EQ(zip::extract_all(dir / "big.zip", dir / "ok2", {}, small), zip::ExtractResult::Ok);
    EXPECT_EQ(std::filesystem::file_size(dir / "ok2/Files/f2.bin"), 1000u);
}

// An entry whose data runs past its declared size is damage, however it got
// past the size checks; what was written of it is the caller's to discard.
TEST(Zip, EntryDataLongerThanDeclaredStopsTheUnpacking) {
    jxtest::TempDir dir;
    std::string z = make_zip({{"a.txt", "0123456789"}});
    // Stored entries: the central directory's uncompressed size (offset 24 of
    // the central header) is lowered to 4 bytes, the local header's too.
    const size_t central = z.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    z[central + 24] = 4;
    z[22] = 4;
    jxtest::write_bytes(dir / "lie.zip", z);
    EXPECT_NE(zip::extract_all(dir / "lie.zip", dir / "out"), zip::ExtractResult::Ok);
}
