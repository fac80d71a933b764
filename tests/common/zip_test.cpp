#include <gtest/gtest.h>
#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>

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
// An archive written by libzip with each file compressed by `method`.
void write_compressed_zip(const std::filesystem::path& where, const std::vector<std::pair<std::string, std::string>>& files,
                          zip_int32_t method) {
    int err = 0;
    zip_t* z = zip_open(where.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : files) {
        const zip_int64_t i = zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), 0);
        ASSERT_GE(i, 0);
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), method, 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// A deflated archive made with libzip, for the sizes a stored one can't
// reach cheaply: `entries` files of `each` zero bytes.
std::string deflated_zip(const std::filesystem::path& where, size_t entries, size_t each) {
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < entries; ++i)
        files.emplace_back("Files/f" + std::to_string(i) + ".bin", std::string(each, '\0'));
    write_compressed_zip(where, files, ZIP_CM_DEFLATE);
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

namespace {
// Everything an EntryStream hands over: entry index -> bytes poured.
struct Poured {
    std::map<size_t, std::string> files;
    bool last_pour_ok = true;
};

Poured pour_all(zip::EntryStream& stream, const std::filesystem::path& scratch) {
    Poured out;
    size_t index = 0;
    while (stream.next(index)) {
        const auto file = scratch / std::to_string(index);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out.last_pour_ok = fd >= 0 && stream.pour(fd);
        if (fd >= 0) ::close(fd);
        if (!out.last_pour_ok) break;
        out.files[index] = jxtest::read_bytes(file);
    }
    return out;
}

std::string pattern(size_t size, char seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7) % 61);
    return s;
}
}  // namespace

// The stream hands over the chosen entries whole and in order, through a
// queue of two 4 KiB chunks, however large they are; the others are read
// and checked but not handed over.
TEST(ZipStream, ChosenEntriesArriveWholeInOrderThroughASmallQueue) {
    jxtest::TempDir dir;
    const std::string big = pattern(300 * 1024, 'a'), mid = pattern(5000, 'k');
    jxtest::write_bytes(dir / "p.zip", make_zip({{"jxwinfo", "info"}, {"Files/", ""}, {"Files/big.bin", big},
                                                 {"Files/empty.txt", ""}, {"Files/.svn/x", "skipped"},
                                                 {"Files/mid.bin", mid}}));
    zip::Archive archive;
    ASSERT_EQ(archive.open(dir / "p.zip", dir.path()), zip::ExtractResult::Ok);
    ASSERT_EQ(archive.entries().size(), 6u);
    std::vector<long> chunks_seen;
    zip::EntryStream stream(archive, {{2, true}, {3, true}, {4, false}, {5, true}}, 4096, 2,
                            [&](long n) { chunks_seen.push_back(n); });
    std::filesystem::create_directories(dir / "out");
    const Poured got = pour_all(stream, dir / "out");
    EXPECT_EQ(stream.finish(), zip::ExtractResult::Ok);
    EXPECT_FALSE(stream.damaged());
    EXPECT_TRUE(got.last_pour_ok);
    EXPECT_EQ(got.files, (std::map<size_t, std::string>{{2, big}, {3, ""}, {5, mid}}));
    // One call per chunk handed over, with the entry's number among those handed over.
    EXPECT_EQ(std::count(chunks_seen.begin(), chunks_seen.end(), 0L), 75);
    EXPECT_EQ(std::count(chunks_seen.begin(), chunks_seen.end(), 1L), 0);
    EXPECT_EQ(std::count(chunks_seen.begin(), chunks_seen.end(), 2L), 2);
}

// Damage shows where the data is read: in an entry handed over, its pour
// fails after its bytes went out (never with a clean end); in an entry only
// checked, the stream ends there. Either way the stream reports damage.
TEST(ZipStream, DamagedDataFailsThePourOrTheStream) {
    jxtest::TempDir dir;
    const std::string data = pattern(20000, 'd');
    const std::string good = make_zip({{"a.bin", "first"}, {"b.bin", data}, {"c.bin", "last"}});
    std::string bad = good;
    const size_t at = bad.find(data.substr(0, 64));
    ASSERT_NE(at, std::string::npos);
    bad[at + 15000] ^= 0x55;
    jxtest::write_bytes(dir / "bad.zip", bad);
    std::filesystem::create_directories(dir / "out");
    for (const bool deliver : {true, false}) {
        SCOPED_TRACE(deliver ? "handed over" : "checked only");
        zip::Archive archive;
        ASSERT_EQ(archive.open(dir / "bad.zip", dir.path()), zip::ExtractResult::Ok);
        zip::EntryStream stream(archive, {{0, true}, {1, deliver}, {2, true}}, 4096, 3);
        const Poured got = pour_all(stream, dir / "out");
        EXPECT_EQ(got.files, (std::map<size_t, std::string>{{0, "first"}}));
        EXPECT_EQ(got.last_pour_ok, !deliver);
        EXPECT_EQ(stream.finish(), zip::ExtractResult::ReadFailed);
        EXPECT_TRUE(stream.damaged());
    }
}

// A consumer that gives up (a full disk) stops the inflating thread, which
// must not wait for room in the queue for ever; a stream left unread is
// stopped by its end.
TEST(ZipStream, ACancelOrAnEarlyEndStopsTheThread) {
    jxtest::TempDir dir;
    std::vector<ZipItem> items;
    for (int i = 0; i < 50; ++i) items.push_back({"f" + std::to_string(i), pattern(10000, 'c')});
    jxtest::write_bytes(dir / "p.zip", make_zip(items));
    zip::Archive archive;
    ASSERT_EQ(archive.open(dir / "p.zip", dir.path()), zip::ExtractResult::Ok);
    std::vector<zip::EntryStream::Item> all;
    for (size_t i = 0; i < 50; ++i) all.push_back({i, true});
    {
        zip::EntryStream stream(archive, all, 4096, 2);
        size_t index = 0;
        ASSERT_TRUE(stream.next(index));
        EXPECT_EQ(index, 0u);
        stream.cancel();
        EXPECT_FALSE(stream.next(index));
        EXPECT_EQ(stream.finish(), zip::ExtractResult::WriteFailed);
        EXPECT_FALSE(stream.damaged());
    }
    { zip::EntryStream unread(archive, all, 4096, 2); }
    // The archive is whole and usable again afterwards.
    zip::EntryStream again(archive, all, 4096, 2);
    std::filesystem::create_directories(dir / "out");
    EXPECT_EQ(pour_all(again, dir / "out").files.size(), 50u);
    EXPECT_EQ(again.finish(), zip::ExtractResult::Ok);
}

// The checks of an opened archive are extract_all's, made before anything is
// read: an unsafe name or too many bytes refuse it, and it stays closed.
TEST(ZipStream, OpeningChecksTheArchiveAsExtractAllDoes) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "evil.zip", make_zip({{"jxwinfo", "x"}, {"Files/../../evil.txt", "x"}}));
    jxtest::write_bytes(dir / "ok.zip", make_zip({{"a", "123"}, {"b", "4567"}}));
    zip::Archive archive;
    EXPECT_EQ(archive.open(dir / "evil.zip", dir.path()), zip::ExtractResult::UnsafeEntry);
    EXPECT_FALSE(archive.is_open());
    EXPECT_EQ(archive.open(dir / "missing.zip", dir.path()), zip::ExtractResult::OpenFailed);
    zip::Limits small;
    small.max_total_bytes = 6;
    EXPECT_EQ(archive.open(dir / "ok.zip", dir.path(), small), zip::ExtractResult::TooLarge);
    ASSERT_EQ(archive.open(dir / "ok.zip", dir.path()), zip::ExtractResult::Ok);
    // Replacing the file meanwhile changes nothing: what was checked is read.
    jxtest::write_bytes(dir / "other.zip", make_zip({{"a", "replaced"}}));
    std::filesystem::rename(dir / "other.zip", dir / "ok.zip");
    EXPECT_EQ(archive.extract(1, dir / "out"), zip::ExtractResult::Ok);
    EXPECT_EQ(jxtest::read_bytes(dir / "out/b"), "4567");
}

namespace {
// Everything extract_all and an EntryStream of every entry give for the archive.
struct ReadBack {
    zip::ExtractResult extracted = zip::ExtractResult::Ok;
    std::map<std::string, std::string> files;  // by entry name, from extract_all
    zip::ExtractResult streamed = zip::ExtractResult::Ok;
    std::map<size_t, std::string> poured;
    bool direct = false;  // read straight from the file, not through the zip library
};

ReadBack read_back(const std::filesystem::path& archive, const std::filesystem::path& scratch) {
    ReadBack out;
    std::filesystem::remove_all(scratch);
    out.extracted = zip::extract_all(archive, scratch / "x");
    zip::Archive a;
    if (a.open(archive, scratch) != zip::ExtractResult::Ok) return out;
    out.direct = a.reads_directly();
    for (const auto& e : a.entries())
        if (out.extracted == zip::ExtractResult::Ok) out.files[e.name] = jxtest::read_bytes(scratch / "x" / e.name);
    std::vector<zip::EntryStream::Item> all;
    for (size_t i = 0; i < a.entries().size(); ++i) all.push_back({i, true});
    zip::EntryStream stream(a, all, 4096, 3);
    std::filesystem::create_directories(scratch / "s");
    out.poured = pour_all(stream, scratch / "s").files;
    out.streamed = stream.finish();
    return out;
}
}  // namespace

// Deflated entries of every length (empty, one byte, past a chunk, past the
// 64 KiB of compressed input read at a time) come back whole, through
// extract_all and through the stream. So does an archive with an entry the
// direct reading leaves to the zip library (bzip2), read through it.
TEST(Zip, DeflatedAndOtherEntriesComeBackWhole) {
    jxtest::TempDir dir;
    std::mt19937 rng(7);
    std::string noisy(300 * 1024, '\0');
    for (auto& c : noisy) c = static_cast<char>(rng());
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""}, {"one", "x"}, {"text", pattern(9000, 't')}, {"noisy", noisy}, {"zeros", std::string(200000, '\0')}};
    const struct {
        const char* label;
        zip_int32_t method;
        bool direct;
    } methods[] = {{"deflate", ZIP_CM_DEFLATE, true}, {"store", ZIP_CM_STORE, true}, {"bzip2", ZIP_CM_BZIP2, false}};
    for (const auto& [label, method, direct] : methods) {
        SCOPED_TRACE(label);
        if (!zip_compression_method_supported(method, 1)) continue;
        write_compressed_zip(dir / "p.zip", files, method);
        const ReadBack got = read_back(dir / "p.zip", dir / "scratch");
        EXPECT_EQ(got.direct, direct);
        ASSERT_EQ(got.extracted, zip::ExtractResult::Ok);
        ASSERT_EQ(got.streamed, zip::ExtractResult::Ok);
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(got.files.at(files[i].first), files[i].second) << files[i].first;
            EXPECT_EQ(got.poured.at(i), files[i].second) << files[i].first;
        }
    }
}

// Damage in deflated data is found wherever it lies, whether the entry is
// inflated in one call (extract_all's room holds it whole) or streamed
// (the stream's 4 KiB chunks): a byte of the compressed stream changed, a
// CRC that does not match, compressed data cut short by its declared size,
// data longer than declared. Nothing of the damaged entry ends clean.
TEST(Zip, DamagedDeflatedDataIsFound) {
    jxtest::TempDir dir;
    const std::string text = pattern(150000, 'q');
    write_compressed_zip(dir / "good.zip", {{"a.bin", text}, {"b.bin", "tail"}}, ZIP_CM_DEFLATE);
    const std::string good = jxtest::read_bytes(dir / "good.zip");
    const size_t central = good.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    const size_t data = 30 + 5;  // the first local header and its name; libzip writes no extra field here
    ASSERT_EQ(good.substr(30, 5), "a.bin");
    auto lowered = [](std::string z, size_t at, int by) {
        z[at] = static_cast<char>(static_cast<unsigned char>(z[at]) - by);
        return z;
    };
    const struct {
        const char* label;
        std::string bytes;
    } cases[] = {
        {"flipped byte", [&] { std::string z = good; z[data + 200] ^= 0x5a; return z; }()},
        // CRC in the local header (offset 14) and the central one (16).
        {"crc", lowered(lowered(good, 14, 1), central + 16, 1)},
        // Compressed size (local 18, central 20) a few bytes short.
        {"cut short", lowered(lowered(good, 18, 3), central + 20, 3)},
        // Size once unpacked (local 22, central 24) declared a byte short.
        {"longer than declared", lowered(lowered(good, 22, 1), central + 24, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        jxtest::write_bytes(dir / "bad.zip", c.bytes);
        const ReadBack got = read_back(dir / "bad.zip", dir / "scratch");
        EXPECT_TRUE(got.direct);
        EXPECT_EQ(got.extracted, zip::ExtractResult::ReadFailed);
        EXPECT_EQ(got.streamed, zip::ExtractResult::ReadFailed);
        EXPECT_EQ(got.poured.count(0), 0u);
    }
}

namespace {
// `zip` (one stored entry, as make_zip writes it) rewritten with its central
// header's sizes and offset moved into a zip64 extra field.
std::string with_zip64_fields(const std::string& zip) {
    const size_t central = zip.find(std::string("PK\x01\x02", 4));
    const size_t end = zip.find(std::string("PK\x05\x06", 4));
    std::string head = zip.substr(central, 46);
    const std::string name = zip.substr(central + 46, end - central - 46);
    auto get32 = [&](size_t at) {
        return static_cast<uint64_t>(static_cast<unsigned char>(head[at])) |
               static_cast<uint64_t>(static_cast<unsigned char>(head[at + 1])) << 8 |
               static_cast<uint64_t>(static_cast<unsigned char>(head[at + 2])) << 16 |
               static_cast<uint64_t>(static_cast<unsigned char>(head[at + 3])) << 24;
    };
    std::string extra = std::string("\x01\x00\x18\x00", 4);
    for (const uint64_t v : {get32(24), get32(20), get32(42)})
        for (int i = 0; i < 8; ++i) extra.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    for (const size_t at : {20, 24, 42}) head.replace(at, 4, "\xff\xff\xff\xff");
    head[30] = static_cast<char>(extra.size());
    const std::string cd = head + name + extra;
    std::string eocd = zip.substr(end);
    const uint32_t size = static_cast<uint32_t>(cd.size());
    for (int i = 0; i < 4; ++i) eocd[12 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return zip.substr(0, central) + cd + eocd;
}
}  // namespace

// Sizes and offsets kept in zip64 extra fields are read from there; an
// archive comment that holds look-alike end records does not lead the
// reading elsewhere.
TEST(Zip, Zip64FieldsAndAFalseEndRecordInTheComment) {
    jxtest::TempDir dir;
    const std::string plain = make_zip({{"Files/a.txt", "zip64 payload"}});
    const std::string z64 = with_zip64_fields(plain);
    // A comment of two bytes that look like an end record's start: the
    // comment length of the real record covers them.
    std::string commented = plain;
    const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    commented[commented.size() - 2] = static_cast<char>(fake.size());
    commented += fake;
    for (const auto& [label, bytes] : {std::pair{"zip64", z64}, std::pair{"comment", commented}}) {
        SCOPED_TRACE(label);
        jxtest::write_bytes(dir / "p.zip", bytes);
        const ReadBack got = read_back(dir / "p.zip", dir / "scratch");
        ASSERT_EQ(got.extracted, zip::ExtractResult::Ok);
        EXPECT_TRUE(got.direct);
        EXPECT_EQ(got.files.at("Files/a.txt"), "zip64 payload");
        EXPECT_EQ(got.poured.at(0), "zip64 payload");
    }
}
