// The game tools without widgets: switch records and the switches' file work,
// hostile records, the two mods' setting files, the shout forms, the emoticon
// codes and the rank page address.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "box/tools/effect_switches.h"
#include "box/tools/mod_settings.h"
#include "box/tools/stats_lookup.h"
#include "common/text/codepage.h"
#include "tests/tools/tools_world.h"

using namespace jx::box::tools;
using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;

namespace {

// Keeps only the path of each entry read_effect_record gives, dropping the inside flag, so a
// record's lines can be sorted and compared as plain strings.
std::vector<std::string> lines_of(const std::string& bytes) {
    std::vector<std::string> out;
    for (const auto& e : read_effect_record(bytes)) out.push_back(e.path);
    return out;
}

}  // namespace

// ---- Records ------------------------------------------------------------------

TEST(EffectRecord, LinesSplitAtCrLfAndOnlyLinesInsideTheModFolderAreFollowed) {
    // Each case pairs raw record bytes with the expected lines and, for each line, whether it
    // counts as lying inside the mod folder; the name is printed with any failing check.
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<std::string, bool>> want;
    } cases[] = {
        {"two lines", "\\a\\b.xml\r\n\\c.dds\r\n", {{"\\a\\b.xml", true}, {"\\c.dds", true}}},
        {"no final break", "\\a\\b.xml\r\n\\c.dds", {{"\\a\\b.xml", true}, {"\\c.dds", true}}},
        {"empty", "", {}},
        {"blank line", "\\a\r\n\r\n", {{"\\a", true}, {"", false}}},
        {"parent", "\\..\\..\\x\r\n", {{"\\..\\..\\x", false}}},
        {"parent inside", "\\a\\..\\..\\x\r\n", {{"\\a\\..\\..\\x", false}}},
        {"no leading separator", "..\\x\r\n", {{"..\\x", false}}},
        {"sibling of the mod folder", "x\\y\r\n", {{"x\\y", false}}},
        {"drive", "\\C:\\Windows\\x\r\n", {{"\\C:\\Windows\\x", false}}},
        {"separator only", "\\\r\n", {{"\\", false}}},
        {"lone LF stays in the line", "\\a\n\\b\r\n", {{"\\a\n\\b", true}}},
        {"GBK", jx::utf8_to_gbk("\\纹理\\云.dds") + "\r\n", {{"\\纹理\\云.dds", true}}},
        {"zero byte", std::string("\\a\0b\r\n", 6), {{std::string("\\a", 2), false}}},
    };
    // The count is asserted first so that the index loop below never reads past either vector when
    // a case yields too many or too few lines.
    for (const auto& c : cases) {
        const auto got = read_effect_record(c.bytes);
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            // In the zero-byte case only the inside flag is compared; the test does not fix which
            // bytes of that line the parser keeps, only that the line is not followed.
            if (std::string(c.name) != "zero byte") {
                EXPECT_EQ(got[i].path, c.want[i].first) << c.name;
            }
            EXPECT_EQ(got[i].inside, c.want[i].second) << c.name;
        }
    }
}

// A slash-separated relative path becomes a record line: slashes turn into backslashes, one
// backslash goes in front, the text is converted to GBK and CRLF ends it, e.g.
// "particles/a/cloud1.xml" gives "\particles\a\cloud1.xml\r\n".
TEST(EffectRecord, LineIsBackslashLedGbkWithCrLf) {
    EXPECT_EQ(effect_record_line("particles/a/cloud1.xml"), "\\particles\\a\\cloud1.xml\r\n");
    EXPECT_EQ(effect_record_line("纹理/云.dds"), jx::utf8_to_gbk("\\纹理\\云.dds") + "\r\n");
}

TEST(EffectWalk, FilesOfAFolderComeBeforeItsSubfoldersAndDotFoldersAreLeftOut) {
    jxtest::TempDir t;
    write_bytes(t / "z/deep/one.txt", "1");
    write_bytes(t / "top.txt", "2");
    write_bytes(t / ".hidden/h.txt", "3");
    write_bytes(t / "z/two.txt", "4");
    EXPECT_EQ(walk_files(t.path()), (std::vector<std::string>{"top.txt", "z/two.txt", "z/deep/one.txt"}));
}

// ---- Switch on and off ----------------------------------------------------------

TEST(EffectSwitch, OnRecordsExactlyItsFilesAndOffDeletesThemButKeepsTheFolders) {
    jxtest::ToolsWorld w;
    // A folder of the mod folder in other letter case takes the files.
    stdfs::create_directories(w.mods / "PARTICLES");
    // An extra entry with a Chinese name checks below that the record stores it as GBK bytes and
    // that the listed path is still readable as text.
    auto package = jxtest::cloud_package();
    package.push_back({"纹理/云.dds", "gbk named", true});
    w.write_archive({{"yuncai", package}});

    // ASSERT rather than EXPECT, since every check below rests on the files having been placed.
    ASSERT_TRUE(switch_on(w.paths(), "yuncai"));
    EXPECT_TRUE(switch_is_on(w.paths(), "yuncai"));
    const std::string record = read_bytes(w.record("yuncai"));
    // Sorted because the test does not fix the order in which the record lists files; the newline
    // count of 3 then rules out extra or blank lines.
    auto lines = lines_of(record);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"\\particles\\a\\cloud1.xml", "\\spaces\\b\\cloud2.dds",
                                               "\\纹理\\云.dds"}));
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 3);
    EXPECT_NE(record.find(jx::utf8_to_gbk("\\纹理\\云.dds") + "\r\n"), std::string::npos);
    // The particles files land in the existing PARTICLES folder and no lower-case twin is made,
    // while spaces, which had no folder, is created; the unpack folder must be gone after a
    // successful switch-on.
    EXPECT_EQ(read_bytes(w.mods / "PARTICLES/a/cloud1.xml"), "<cloud/>");
    EXPECT_FALSE(stdfs::exists(w.mods / "particles"));
    EXPECT_EQ(read_bytes(w.mods / "spaces/b/cloud2.dds"), "DDS cloud");
    EXPECT_FALSE(stdfs::exists(w.paths().unpack_folder));

    // switch_off returns how many files it deleted, here the three recorded ones; the folders they
    // lay in stay, and the record is removed so switch_is_on turns false.
    EXPECT_EQ(switch_off(w.paths(), "yuncai"), 3);
    EXPECT_FALSE(stdfs::exists(w.mods / "PARTICLES/a/cloud1.xml"));
    EXPECT_FALSE(stdfs::exists(w.mods / "spaces/b/cloud2.dds"));
    EXPECT_TRUE(stdfs::is_directory(w.mods / "PARTICLES/a"));
    EXPECT_TRUE(stdfs::is_directory(w.mods / "spaces/b"));
    EXPECT_FALSE(stdfs::exists(w.record("yuncai")));
    EXPECT_FALSE(switch_is_on(w.paths(), "yuncai"));
}

// A record alone counts as on even when none of its files exist; switch_off then deletes zero
// files, removes the record and leaves an unrecorded file in a recorded folder untouched.
TEST(EffectSwitch, ARecordWhoseFilesAreGoneIsOnAndOffDeletesOnlyTheRecord) {
    jxtest::ToolsWorld w;
    stdfs::create_directories(w.mods);
    write_bytes(w.record("yuncai"), "\\particles\\a\\cloud1.xml\r\n\\spaces\\b\\cloud2.dds\r\n");
    write_bytes(w.mods / "particles/a/other.xml", "kept");
    EXPECT_TRUE(switch_is_on(w.paths(), "yuncai"));
    EXPECT_EQ(switch_off(w.paths(), "yuncai"), 0);
    EXPECT_FALSE(stdfs::exists(w.record("yuncai")));
    EXPECT_EQ(read_bytes(w.mods / "particles/a/other.xml"), "kept");
}

TEST(EffectSwitch, ARecordReachingOutsideTheModFolderDeletesNothingThere) {
    jxtest::ToolsWorld w;
    stdfs::create_directories(w.mods);
    // Each victim sits where one escaping line would land if simply appended to the mod folder,
    // e.g. x\y glued to res_mods/1.0 gives res_mods/1.0x/y; the symlink makes \link\victim reach
    // the outside folder.
    const std::vector<stdfs::path> victims = {w.game / "x", w.game / "res_mods/x", w.tmp / "x",
                                              w.game / "res_mods/1.0x/y", w.tmp / "outside/victim"};
    for (const auto& v : victims) write_bytes(v, "keep me");
    stdfs::create_directory_symlink(w.tmp / "outside", w.mods / "link");
    write_bytes(w.mods / "inside.xml", "goes");
    write_bytes(w.record("wotquwu"),
                "\\..\\..\\x\r\n\\..\\x\r\nx\\y\r\n\\a\\..\\..\\..\\x\r\n\\link\\victim\r\n\\C:\\x\r\n\\inside.xml\r\n");

    // Of the seven lines only \inside.xml lies inside, hence a count of 1; every victim must still
    // read "keep me" and the record must still be removed.
    EXPECT_EQ(switch_off(w.paths(), "wotquwu"), 1);
    for (const auto& v : victims) EXPECT_EQ(read_bytes(v), "keep me") << v;
    EXPECT_FALSE(stdfs::exists(w.mods / "inside.xml"));
    EXPECT_FALSE(stdfs::exists(w.record("wotquwu")));
}

namespace {

// Everything below a folder: path -> kind and bytes.
std::map<std::string, std::string> tree_of(const stdfs::path& root) {
    // Maps each entry below root, by relative path with forward slashes, to "link", "folder" or
    // "file " plus its bytes. symlink_status reports a link as a link instead of as its target. On
    // an error the loop just stops, so a missing root gives an empty map. Two snapshots compare
    // equal only when nothing was written, deleted or added.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (stdfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto st = it->symlink_status();
        out[it->path().lexically_relative(root).generic_string()] =
            stdfs::is_symlink(st) ? "link" : stdfs::is_directory(st) ? "folder" : "file " + read_bytes(it->path());
    }
    return out;
}

}  // namespace

// Each pass builds a fresh world in which one of the switch folders is a link to the outside
// folder, fills the outside with every name the switches could reach through that link, and
// snapshots it.
TEST(EffectSwitch, AGameFolderWhoseFoldersAreLinksOutGetsNothingWrittenOrDeletedThere) {
    // Each of the folders the switches work in, in turn a link to a folder
    // beside the game that holds the same names.
    for (const char* linked : {"res_mods", "res_mods/1.0", "res_mods/1.0/particles", "res_jxw", "res_jxw/Effect"}) {
        SCOPED_TRACE(linked);
        jxtest::ToolsWorld w;
        const stdfs::path outside = w.tmp / "outside";
        for (const char* name : {"x", "1.0/particles/a/cloud1.xml", "particles/a/cloud1.xml", "a/cloud1.xml",
                                 "Effect/yuncai.info", "yuncai.info"})
            write_bytes(outside / name, "outside");
        stdfs::create_directories((w.game / linked).parent_path());
        stdfs::create_directory_symlink(outside, w.game / linked);
        stdfs::create_directories(w.mods);  // through the link where it is one
        w.write_archive({{"yuncai", jxtest::cloud_package()}});
        // A record naming the package's file (kept in the game's own
        // record folder where that is no link).
        const bool record_inside = std::string(linked).rfind("res_jxw", 0) != 0;
        // Where the link is res_jxw or lies below it, the record folder is itself the link, so no
        // record is planted there.
        if (record_inside) write_bytes(w.record("yuncai"), "\\particles\\a\\cloud1.xml\r\n");
        const auto before = tree_of(outside);

        // Off, on, off must all refuse: nothing is deleted, switch_on fails, the switch never
        // counts as on, the outside tree is unchanged and no unpack folder is left.
        EXPECT_EQ(switch_off(w.paths(), "yuncai"), 0);
        EXPECT_FALSE(switch_on(w.paths(), "yuncai"));
        EXPECT_FALSE(switch_is_on(w.paths(), "yuncai"));
        EXPECT_EQ(switch_off(w.paths(), "yuncai"), 0);
        EXPECT_EQ(tree_of(outside), before);
        EXPECT_FALSE(stdfs::exists(w.paths().unpack_folder));
    }
}

// While another thread keeps swapping the folder, 150 rounds of switch on and off run; whether a
// given switch_on succeeds depends on timing, so only the tally is printed. The test requires at
// least one swap and an unchanged outside tree.
TEST(EffectSwitch, AModFolderSwappedForALinkWhileSwitchesTurnLeadsNothingOut) {
    jxtest::ToolsWorld w;
    const stdfs::path outside = w.tmp / "outside";
    // The names the clouds package writes, outside.
    for (const char* name : {"a/cloud1.xml", "a/other.xml", "b/x"}) write_bytes(outside / name, "outside");
    write_bytes(w.mods / "particles/a/other.xml", "a plug-in's file");
    w.write_archive({{"yuncai", jxtest::cloud_package()}});
    const auto before = tree_of(outside);

    // A second user keeps exchanging the folder the package writes into
    // with a link to the outside folder.
    const stdfs::path folder = w.mods / "particles", link = w.mods / "particles.link";
    stdfs::create_directory_symlink(outside, link);
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // RENAME_EXCHANGE swaps both names in one step, so at every moment one name is the
            // real folder and the other is the link; a failed swap is simply tried again.
            if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0) ++swaps;
            std::this_thread::yield();
        }
    });
    int on = 0;
    for (int round = 0; round < 150; ++round) {
        if (switch_on(w.paths(), "yuncai")) ++on;
        switch_off(w.paths(), "yuncai");
    }
    // stop is set before join; otherwise the swapper would loop forever and join would never
    // return.
    stop = true;
    swapper.join();
    std::cout << swaps << " swaps, " << on << " switch-ons done" << std::endl;
    EXPECT_GT(swaps, 0);
    EXPECT_EQ(tree_of(outside), before);
}

// A failed switch_on must leave no record, no unpack folder and an empty mod folder, and must not
// stop another package of the same archive from switching on.
TEST(EffectSwitch, APackageMissingFromTheArchiveFailsAndLeavesNothingBehind) {
    jxtest::ToolsWorld w;
    stdfs::create_directories(w.mods);
    w.write_full_archive("wotjihui");
    EXPECT_FALSE(switch_on(w.paths(), "wotjihui"));
    EXPECT_FALSE(stdfs::exists(w.record("wotjihui")));
    EXPECT_FALSE(stdfs::exists(w.paths().unpack_folder));
    EXPECT_TRUE(stdfs::is_empty(w.mods));
    // The others still work.
    EXPECT_TRUE(switch_on(w.paths(), "wotquwu"));
}

TEST(EffectSwitch, NoGameFolderNamesNoRecordAndTouchesNothing) {
    jxtest::ToolsWorld w;
    // With no game folders given, effect_paths names neither a record folder nor a mod folder;
    // switch_on must then fail and switch_off must delete nothing.
    const EffectPaths p = effect_paths(w.program, {}, {});
    EXPECT_TRUE(p.record_folder.empty());
    EXPECT_TRUE(p.mod_folder.empty());
    EXPECT_FALSE(switch_on(p, "yuncai"));
    EXPECT_EQ(switch_off(p, "yuncai"), 0);
}

// Cutting the archive to half its bytes must make archive_readable false, so a partly written file
// is not taken for an archive.
TEST(EffectArchive, AFetchCutShortIsNotReadable) {
    jxtest::ToolsWorld w;
    w.write_full_archive();
    const stdfs::path a = w.program / "data/Effect.dat";
    EXPECT_TRUE(archive_readable(a));
    const std::string bytes = read_bytes(a);
    write_bytes(a, bytes.substr(0, bytes.size() / 2));
    EXPECT_FALSE(archive_readable(a));
}

// Every case runs once without and once with an earlier archive. adopt_fetched_archive gets the
// announced length (-1 for none) and must remove the fetched file in every case. Example: "shorter
// than announced" holds all the bytes but announces one more, so it is refused.
TEST(EffectArchive, OnlyAWholeFetchedArchiveTakesThePlaceOfTheEarlierOne) {
    jxtest::ToolsWorld good;
    good.write_full_archive();
    const std::string whole = read_bytes(good.program / "data/Effect.dat");
    const long long size = static_cast<long long>(whole.size());
    struct Case {
        const char* name;
        std::string fetched;
        long long announced;
        bool taken;
    } cases[] = {
        {"empty", "", -1, false},
        {"empty, announced", "", size, false},
        {"cut, no length", whole.substr(0, whole.size() - 10), -1, false},
        {"shorter than announced", whole, size + 1, false},
        {"not a zip", std::string(200, 'x'), 200, false},
        {"whole, no length", whole, -1, true},
        {"whole, announced", whole, size, true},
    };
    for (const bool earlier : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (earlier ? ", earlier archive" : ""));
            jxtest::ToolsWorld w;
            if (earlier) {
                w.write_archive({{"yuncai", jxtest::cloud_package()}});
            }
            // before is compared only when an earlier archive exists; on refusal that archive must
            // keep its bytes, and with none there must still be no archive.
            const std::string before = read_bytes(w.paths().archive);
            write_bytes(w.paths().fetched(), c.fetched);
            EXPECT_EQ(adopt_fetched_archive(w.paths(), c.announced), c.taken);
            EXPECT_FALSE(stdfs::exists(w.paths().fetched()));
            if (c.taken) EXPECT_EQ(read_bytes(w.paths().archive), whole);
            else if (earlier) EXPECT_EQ(read_bytes(w.paths().archive), before);
            else EXPECT_FALSE(stdfs::exists(w.paths().archive));
        }
    }
}

// ---- The two mods' files -------------------------------------------------------

TEST(GrassKey, ReadsTheNodeTextOrNothing) {
    // A null content means no file is written, so read_grass_key must give "" for a missing file
    // as well as for a broken one, a wrong root or a missing node.
    struct Case {
        const char* name;
        const char* content;  // nullptr: no file
        const char* want;
    } cases[] = {
        {"E", "<mod_bwt><key_tundra>KEY_E</key_tundra></mod_bwt>", "KEY_E"},
        {"Q", "<?xml version=\"1.0\"?><mod_bwt><key_tundra>KEY_Q</key_tundra></mod_bwt>", "KEY_Q"},
        {"other", "<mod_bwt><key_tundra>KEY_R</key_tundra></mod_bwt>", "KEY_R"},
        {"empty node", "<mod_bwt><key_tundra/></mod_bwt>", ""},
        {"no node", "<mod_bwt><enabled>1</enabled></mod_bwt>", ""},
        {"other root", "<bwt><key_tundra>KEY_E</key_tundra></bwt>", ""},
        {"broken", "<mod_bwt><key_tundra>KEY_E", ""},
        {"no file", nullptr, ""},
    };
    // A fresh TempDir for each case keeps one case's file from showing up in the "no file" case.
    for (const auto& c : cases) {
        jxtest::TempDir t;
        if (c.content) write_bytes(t / "mod_bwt.xml", c.content);
        EXPECT_EQ(read_grass_key(t / "mod_bwt.xml"), c.want) << c.name;
    }
}

// The file starts with KEY_Q; after the write it must begin with a UTF-8 declaration, keep its
// enabled node and read back as KEY_E.
TEST(GrassKey, WriteSetsTheKeyWithAUtf8DeclarationAndKeepsTheRest) {
    jxtest::ToolsWorld w;
    w.write_bwt("KEY_Q");
    ASSERT_TRUE(write_grass_key(grass_key_file(w.mods), kKeyE));
    const std::string bytes = read_bytes(w.bwt());
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
    EXPECT_NE(bytes.find("<enabled>true</enabled>"), std::string::npos);
    EXPECT_EQ(read_grass_key(w.bwt()), "KEY_E");
}

// Three refusals: no file (and none is created), a file without key_tundra, and a broken file; the
// last two must keep their exact bytes.
TEST(GrassKey, WriteFailsWhenTheFileCannotBeLoadedOrHasNoNode) {
    jxtest::ToolsWorld w;
    EXPECT_FALSE(write_grass_key(grass_key_file(w.mods), kKeyE));  // no file
    EXPECT_FALSE(stdfs::exists(w.bwt()));
    write_bytes(w.bwt(), "<mod_bwt><enabled>1</enabled></mod_bwt>");
    EXPECT_FALSE(write_grass_key(w.bwt(), kKeyE));
    EXPECT_EQ(read_bytes(w.bwt()), "<mod_bwt><enabled>1</enabled></mod_bwt>");
    write_bytes(w.bwt(), "<mod_bwt><key_tundra>KEY_Q");
    EXPECT_FALSE(write_grass_key(w.bwt(), kKeyE));
    EXPECT_EQ(read_bytes(w.bwt()), "<mod_bwt><key_tundra>KEY_Q");
}

TEST(ShoutText, ReadThroughTheThreeFormsInOrder) {
    struct Case {
        const char* name;
        const char* message;
        const char* want;
    } cases[] = {
        {"form 1", "我在{cell}亮了！快来支援—Tarvel盒子", "快来支援"},
        {"form 2", "我在{cell}亮了！【集火这里】Tarvel盒子", "集火这里"},
        {"form 3", "我在{cell}被点亮了__Tarvel盒子", "被点亮了"},
        {"form 3, letter case", "我在{CELL}被点亮了__tarvel盒子", "被点亮了"},
        {"none", "I was spotted at {cell}", ""},
        {"empty", "", ""},
    };
    // Form 1 takes the text between "！" and the dash, form 2 the text inside 【】, form 3 the text
    // between {cell} and "__Tarvel盒子", with {CELL} and tarvel also matching; anything else gives
    // "".
    for (const auto& c : cases) EXPECT_EQ(shout_text_of(c.message), c.want) << c.name;
}

// Writing the text read from a form-2 message rewrites the message in form 3, which reads back as
// the same text; the file must then start with a UTF-8 declaration and be valid UTF-8 throughout.
TEST(ShoutText, WriteGivesForm3WhichReadsBackTheSameText) {
    jxtest::ToolsWorld w;
    w.write_observed("我在{cell}亮了！【集火这里】Tarvel盒子");
    const auto before = read_shout_message(w.observed());
    ASSERT_TRUE(before);
    const std::string text = shout_text_of(*before);
    ASSERT_TRUE(write_shout_text(shout_file(w.mods), text));
    EXPECT_EQ(read_shout_message(w.observed()), "我在{cell}集火这里__Tarvel盒子");
    EXPECT_EQ(shout_text_of(*read_shout_message(w.observed())), "集火这里");
    const std::string bytes = read_bytes(w.observed());
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
    EXPECT_TRUE(jx::is_valid_utf8(bytes));

    // A file that cannot be parsed is left as it is.
    write_bytes(w.observed(), "<settings.xml><message>");
    EXPECT_FALSE(write_shout_text(w.observed(), "x"));
    EXPECT_EQ(read_bytes(w.observed()), "<settings.xml><message>");
    EXPECT_FALSE(read_shout_message(w.observed()));
}

TEST(ModSettingFiles, AWriteChangesOnlyTheValueAndKeepsTheFilesOwnBytes) {
    // A shout file stored in GBK with a processing instruction, a DOCTYPE
    // with an entity, a reference to it and a comment; a key file in UTF-8
    // with the same, a BOM and an empty-element node.
    const std::string shout_head = jx::utf8_to_gbk(
        "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<?mod-config schema=\"2\"?>\r\n"
        "<!DOCTYPE settings.xml [\r\n  <!ENTITY box \"Tarvel盒子\">\r\n]>\r\n<settings.xml>\r\n"
        "  <!-- 喊话设置 -->\r\n  <sign>&box;</sign>\r\n  <message>");
    // Splitting each file into head and tail lets the expected result be the same head and tail
    // around the new value, so any change outside the value shows up as a byte difference.
    const std::string shout_tail = jx::utf8_to_gbk("</message>\r\n  <note a=\"1\">a &lt; b</note>\r\n</settings.xml>\r\n");
    const std::string bwt_head =
        "\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\n<?mod-config schema=\"2\"?>\n"
        "<!DOCTYPE mod_bwt [<!ENTITY k \"KEY\">]>\n<mod_bwt>\n\t<name>&k;</name>\n\t<key_tundra>";
    const std::string bwt_tail = "</key_tundra>\n</mod_bwt>";
    struct Case {
        const char* name;
        std::string before;
        // A callable, so that one table covers both write_shout_text and write_grass_key.
        std::function<bool(const stdfs::path&)> write;
        std::string after;
    } cases[] = {
        {"shout, GBK", shout_head + jx::utf8_to_gbk("我在{cell}亮了！快来支援—Tarvel盒子") + shout_tail,
         [](const stdfs::path& f) { return write_shout_text(f, "坚守"); },
         shout_head + jx::utf8_to_gbk("我在{cell}坚守__Tarvel盒子") + shout_tail},
        {"shout, GBK, markup in the text", shout_head + shout_tail,
         [](const stdfs::path& f) { return write_shout_text(f, "A&B<C>"); },
         shout_head + jx::utf8_to_gbk("我在{cell}A&amp;B&lt;C&gt;__Tarvel盒子") + shout_tail},
        {"shout, empty-element node", "<settings.xml><?pi x?><message /><x>&e;</x></settings.xml>",
         [](const stdfs::path& f) { return write_shout_text(f, "t"); },
         "<settings.xml><?pi x?><message >我在{cell}t__Tarvel盒子</message><x>&e;</x></settings.xml>"},
        {"shout, no node", "<?xml version=\"1.0\"?>\n<settings.xml>\n\t<a/>\n</settings.xml>\n",
         [](const stdfs::path& f) { return write_shout_text(f, "t"); },
         "<?xml version=\"1.0\"?>\n<settings.xml>\n\t<a/>\n<message>我在{cell}t__Tarvel盒子</message></settings.xml>\n"},
        {"key, UTF-8", bwt_head + "KEY_Q" + bwt_tail, [](const stdfs::path& f) { return write_grass_key(f, kKeyE); },
         bwt_head + "KEY_E" + bwt_tail},
        {"key, GBK", jx::utf8_to_gbk("<?xml version=\"1.0\" encoding=\"gb2312\"?><mod_bwt><说明>去草</说明><key_tundra>KEY_E</key_tundra></mod_bwt>"),
         [](const stdfs::path& f) { return write_grass_key(f, kKeyQ); },
         jx::utf8_to_gbk("<?xml version=\"1.0\" encoding=\"gb2312\"?><mod_bwt><说明>去草</说明><key_tundra>KEY_Q</key_tundra></mod_bwt>")},
    };
    // Across the cases, markup in the value is escaped, an empty element is opened while keeping
    // its inner space, a missing message node is added just before the root's end tag, and
    // declarations, entities, comments, the BOM and GBK bytes stay as they were.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempDir t;
        write_bytes(t / "f.xml", c.before);
        ASSERT_TRUE(c.write(t / "f.xml"));
        EXPECT_EQ(read_bytes(t / "f.xml"), c.after);
    }

    // The GBK shout file reads back as text, not as bytes of another code.
    jxtest::TempDir t;
    // The first case's result is GBK; reading it back must decode it through its declared
    // encoding, giving the same UTF-8 text.
    write_bytes(t / "f.xml", cases[0].after);
    EXPECT_EQ(read_shout_message(t / "f.xml"), "我在{cell}坚守__Tarvel盒子");
    EXPECT_EQ(shout_text_of(*read_shout_message(t / "f.xml")), "坚守");
}

TEST(ModSettingFiles, AFileThatCannotTakeTheValueIsLeftAsItIs) {
    struct Case {
        const char* name;
        std::string before;
        std::string text;
    } cases[] = {
        // The value has no form in the file's code page.
        {"GBK file, text outside GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?><settings.xml><message/></settings.xml>",
         "\xF0\x9F\x98\x80"},
        {"an encoding that is not edited",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-5\"?><settings.xml><message/></settings.xml>", "t"},
        {"the node holds an element", "<settings.xml><message><b>x</b></message></settings.xml>", "t"},
    };
    // Each refusal must leave the bytes unchanged: a value with no GBK form, an encoding the
    // writer does not edit, and a message node holding an element instead of text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::TempDir t;
        write_bytes(t / "f.xml", c.before);
        EXPECT_FALSE(write_shout_text(t / "f.xml", c.text));
        EXPECT_EQ(read_bytes(t / "f.xml"), c.before);
    }
}

// ---- Emoticons and the statistics lookup ------------------------------------------

TEST(Emoticons, CodesAreExactlyTheseBytes) {
    // Codes are written as escaped bytes, so the check is on exact bytes and not on how this
    // source file is encoded; order, count, name, code and the label name + "代码：" must all match.
    const std::pair<const char*, std::string> want[] = {
        {"微笑", "=\xEF\xBC\x89"}, {"吐舌头", "=P"}, {"亲吻", "=*"},  {"委屈", "=\xEF\xBC\x88"},
        {"发呆", "=|"},           {"惊呆", "=o"},   {"撇嘴", "=/"}, {"发怒", ">=o"},
        {"眨眼", ";\xEF\xBC\x89"},
    };
    ASSERT_EQ(kEmoticons.size(), std::size(want));
    for (size_t i = 0; i < kEmoticons.size(); ++i) {
        EXPECT_STREQ(kEmoticons[i].name, want[i].first);
        EXPECT_EQ(std::string(kEmoticons[i].code), want[i].second) << want[i].first;
        EXPECT_EQ(std::string(kEmoticons[i].label), std::string(want[i].first) + "代码：");
    }
}

// The nickname is percent-encoded as UTF-8 so that &, =, #, ?, / and space cannot add or change
// query fields; e.g. "x&area=south" becomes x%26area%3Dsouth and the area stays north. The area
// fills both area and zone, followed by ref=blog.
TEST(StatsLookup, TheNicknameCannotChangeTheAddress) {
    const std::string page = "http://rank.example/wot/index.html";
    struct Case {
        const char* nickname;
        RankArea area;
        const char* query;
    } cases[] = {
        {"Tank_01", RankArea::North, "?name=Tank_01&area=north&zone=north&ref=blog"},
        {"tank_01", RankArea::South, "?name=tank_01&area=south&zone=south&ref=blog"},
        {"A&b#坦克", RankArea::North, "?name=A%26b%23%E5%9D%A6%E5%85%8B&area=north&zone=north&ref=blog"},
        {"x&area=south", RankArea::North, "?name=x%26area%3Dsouth&area=north&zone=north&ref=blog"},
        {"a b?c/d", RankArea::South, "?name=a%20b%3Fc%2Fd&area=south&zone=south&ref=blog"},
    };
    for (const auto& c : cases) EXPECT_EQ(rank_page_address(page, c.nickname, c.area), page + c.query) << c.nickname;
}

// Only empty text and kNicknameHint itself count as no nickname; a single space is still a
// nickname.
TEST(StatsLookup, EmptyTextAndTheHintAreNoNickname) {
    EXPECT_FALSE(nickname_given(""));
    EXPECT_FALSE(nickname_given(kNicknameHint));
    EXPECT_TRUE(nickname_given("昵称必须完整，字母区分大小写"));  // without the leading space it was typed
    EXPECT_TRUE(nickname_given(" "));
}
