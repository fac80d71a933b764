// The plug-in area's logic without widgets: update test, paging numbers,
// block and unblock, uninstall, the clean-ups, the update count and the batch
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "box/plugins/plugin_ops.h"
#include "box/plugins/plugin_updates.h"
#include "common/fs/files.h"
#include "common/package/journal.h"
#include "common/package/registry_edit.h"
#include "common/package/registry_lock.h"
#include "common/text/codepage.h"
#include "tests/installer/folder_swap_race.h"
#include "tests/plugins/plugin_world.h"

using namespace jx::box::plugins;
using jxtest::PluginWorld;
using jxtest::read_bytes;
namespace stdfs = std::filesystem;

namespace {

// Addresses built on this base are the only ones is_queryable accepts; another host, another path
// or another letter case is refused, as DateQuery checks below.
const std::string kBase = "http://127.0.0.1:18080";

// Builds a record Url such as down(3) = kBase + "/down/3.html"; FakeDates keys its answers by
// these same strings.
std::string down(int n) { return kBase + "/down/" + std::to_string(n) + ".html"; }

// Opened with false, while install below opens with true before it saves; the tests only read
// through this one.
jx::registry::Registry open_registry(const PluginWorld& w) {
    jx::registry::Registry reg;
    reg.open(w.game, false);
    return reg;
}

// A copy of the records as they stand at the call; later writes to list.xml do not change it,
// which WorksOnTheFileAsItIsNow relies on.
Records records_of(const PluginWorld& w) {
    auto reg = open_registry(w);
    return jx::registry::all_records(reg);
}

// The installer's part, as it treats the game folder: a reinstall first
// deletes the files the old record's entries name, then the record moves to
// the end and the package's files overwrite what is there.
void install(const PluginWorld& w, const jx::registry::Record& r, const std::string& bytes) {
    // Opened with true because this helper saves the registry at the end.
    jx::registry::Registry reg;
    reg.open(w.game, true);
    const auto base = jx::registry::base_folder(w.game, r.type, jxtest::kVersion);
    // Only when the id is already listed: the old record's files are deleted in their live form
    // only, so after a block their _bak twins survive the reinstall, the state
    // AfterAReinstallOverABlockedPlugin builds.
    if (auto k = reg.find(r.id)) {
        for (const auto& entry : reg.record(*k).files)
            if (auto p = jx::registry::record_file(base, entry)) jx::fs::delete_file(*p);
        reg.remove(*k);
    }
    // The new record goes to the end of the list, after any record kept from before.
    reg.append(r);
    // Unlike the deletion above, this result is dereferenced unchecked, so every entry of `r` must
    // resolve below its base folder.
    for (const auto& entry : r.files) jxtest::write_bytes(*jx::registry::record_file(base, entry), bytes);
    jxtest::write_bytes(r.image, "jpeg of " + r.id);
    // ASSERT in a void helper only returns from it; the calling test still goes on, with the
    // failure recorded.
    ASSERT_TRUE(reg.save(w.game));
}

// Sorted, so comparisons with expected lists do not depend on the order the directory hands its
// entries out in.
std::vector<std::string> names_in(const stdfs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// ---- answers, addresses, numbers ----------------------------------------------------

TEST(UpdateTestTable, AnswersAgainstAuthor) {
    // Each row gives a date answer and an Author, and the update flag and link that update_test
    // should derive from them.
    struct Row {
        const char* answer;
        const char* author;
        bool update;
        const char* link;
    } rows[] = {
        {"2024-05-02|http://x/a.jxw", "2024-05-01", true, "http://x/a.jxw"},
        {" 2024-05-01  |http://x/a.jxw", "2024-05-01", false, ""},  // equal once trimmed
        {"2024-05-02|L|more", "2024-05-01", true, "L"},              // field 2 only
        {"2024-05-02|", "2024-05-01", true, ""},
        {"2024-05-02|L", "", false, ""},  // an empty Author never updates
        {"|L", "2024-05-01", false, ""},  // empty field 1
        {"   |L", "2024-05-01", true, "L"},  // blanks are not empty untrimmed
        {"", "2024-05-01", false, ""},       // failed or empty answer
        {"2024-05-02", "2024-05-01", false, ""},  // no separator
    };
    // SCOPED_TRACE puts the answer into any failure message, so a failing row can be told apart.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.answer);
        // As the rows show, the answer splits at '|': field 1, trimmed, must differ from the
        // Author for an update; field 2 becomes the link only then. For example,
        // "2024-05-02|L|more" against "2024-05-01" gives update with link "L".
        const UpdateTest t = update_test(r.answer, r.author);
        EXPECT_EQ(t.update, r.update);
        EXPECT_EQ(t.link, r.link);
    }
}

// Only the /down/<n>.html form under the base is queryable; an empty Url or a view.php address is
// not.
TEST(DateQuery, QueryableRecordsAndAddresses) {
    EXPECT_TRUE(is_queryable(down(1), kBase));
    EXPECT_FALSE(is_queryable("", kBase));
    EXPECT_FALSE(is_queryable(kBase + "/plus/view.php?aid=1", kBase));
    EXPECT_FALSE(is_queryable("http://other.example/down/1.html", kBase));
    EXPECT_FALSE(is_queryable(kBase + "/DOWN/1.html", kBase));  // case matters

    // An empty region falls back to the same path as "china".
    EXPECT_EQ(date_path_for_region("china"), "/wot/date.php");
    EXPECT_EQ(date_path_for_region("asia"), "/wot/asiadate.php");
    EXPECT_EQ(date_path_for_region(""), "/wot/date.php");
    // The Url cannot add parameters of its own to the query.
    EXPECT_EQ(date_query_address(kBase, "/wot/date.php", "http://h/down/1.html?a=1&b=2#x"),
              kBase + "/wot/date.php?url=http%3A%2F%2Fh%2Fdown%2F1.html%3Fa%3D1%26b%3D2%23x");
}

// Five records per page, rounded up: 6 records give 2 pages, 11 give 3, 10000 give 2000, and 0
// records give 0 pages.
TEST(Paging, CountsAndLabel) {
    const std::pair<int, int> rows[] = {{0, 0}, {1, 1}, {5, 1}, {6, 2}, {10, 2}, {11, 3}, {10000, 2000}};
    for (auto [records, pages] : rows) EXPECT_EQ(page_count(records), pages) << records;
    // With no pages the label still names page 1 of 0.
    EXPECT_EQ(page_label(1, 0), "第1页/共0页");
    EXPECT_EQ(page_label(2, 12), "第2页/共12页");
}

// Titles are measured in GBK bytes: up to 49 fit whole; longer ones are cut and get "..." added.
TEST(DownloadTitle, CutAt49BytesWithoutHalfCharacters) {
    EXPECT_EQ(download_title("狙击准星"), "狙击准星");
    const std::string ascii49(49, 'a');
    EXPECT_EQ(download_title(ascii49), ascii49);
    // 50 ASCII bytes exceed 49, so 49 are kept and "..." follows.
    EXPECT_EQ(download_title(ascii49 + "b"), ascii49 + "...");
    // 48 ASCII bytes then a two-byte character: it does not fit in 49 bytes.
    const std::string mixed = std::string(48, 'a') + "伤害面板";
    // 48 ASCII bytes plus a 2-byte character make 50, so the character is dropped whole rather
    // than split, leaving 48 bytes.
    EXPECT_EQ(download_title(mixed), std::string(48, 'a') + "...");
    // 28 characters of 2 GBK bytes each make 56 bytes.
    const std::string chinese = "伤害面板伤害面板伤害面板伤害面板伤害面板伤害面板伤害面板";  // 56 GBK bytes
    const std::string cut = download_title(chinese);
    // 24 whole characters give 48 bytes, and the three dots make 51.
    EXPECT_EQ(jx::gbk_length(cut), 48u + 3u);
}

// With the flag true, a rooted POSIX path needs at least one component; doubled slashes are
// allowed, while "/", "//", relative and Windows-style paths fail.
TEST(PathCheck, Table) {
    const std::pair<const char*, bool> rows[] = {
        {"/games/wot/res_mods/", true}, {"/games//wot///res_mods", true}, {"/", false},
        {"//", false},                   {"", false},                     {"games/wot", false},
        {"C:\\Games\\wot\\", false},     {"\\\\server\\share", false},
    };
    for (auto [path, ok] : rows) EXPECT_EQ(path_check(path, true), ok) << path;
    // With the flag false the bare root passes.
    EXPECT_TRUE(path_check("/", false));
}

// ---- block and unblock --------------------------------------------------------------

TEST(Block, PartlyMissingFilesAndUnblockBack) {
    // One of the three entries names a file that is not there, so block must cope with a partly
    // missing set.
    PluginWorld w;
    w.write_registry({w.record("p1", {"res_mods\\1.24.0.0\\a.txt", "res_mods\\1.24.0.0\\gone.txt", "mods\\b.txt"})});
    w.touch(w.mods() / "a.txt", "A");
    w.touch(w.game / "mods" / "b.txt", "B");
    const Records recs = records_of(w);
    // The files are live, so the plug-in does not count as blocked yet.
    EXPECT_FALSE(is_blocked(recs, w.place(), "p1"));

    // Block renames each present file to its name plus "_bak"; the missing gone.txt gets no twin
    // made up for it.
    EXPECT_TRUE(block(recs, w.place(), "p1"));
    EXPECT_EQ(read_bytes(w.mods() / "a.txt_bak"), "A");
    EXPECT_EQ(read_bytes(w.game / "mods" / "b.txt_bak"), "B");
    EXPECT_FALSE(w.exists(w.mods() / "a.txt"));
    EXPECT_FALSE(w.exists(w.mods() / "gone.txt_bak"));
    EXPECT_TRUE(is_blocked(recs, w.place(), "p1"));

    // Unblock renames the twins back, bytes unchanged.
    EXPECT_TRUE(unblock(recs, w.place(), "p1"));
    EXPECT_EQ(read_bytes(w.mods() / "a.txt"), "A");
    EXPECT_EQ(read_bytes(w.game / "mods" / "b.txt"), "B");
    EXPECT_FALSE(is_blocked(recs, w.place(), "p1"));

    // An id that no record has gives false for both block and unblock.
    EXPECT_FALSE(block(recs, w.place(), "nobody"));
    EXPECT_FALSE(unblock(recs, w.place(), "nobody"));
}

// Both a.txt and a.txt_bak exist before the block, so a rename would overwrite one of them.
TEST(Block, BothTwinsPresentNothingIsOverwritten) {
    PluginWorld w;
    w.write_registry({w.record("p1", {"res_mods\\1.24.0.0\\a.txt", "res_mods\\1.24.0.0\\c.txt"})});
    w.touch(w.mods() / "a.txt", "new");
    w.touch(w.mods() / "a.txt_bak", "old");
    w.touch(w.mods() / "c.txt", "C");
    const Records recs = records_of(w);

    // The block still succeeds and c.txt, which had no twin, is renamed.
    EXPECT_TRUE(block(recs, w.place(), "p1"));
    // a.txt stays where it is; its twin keeps its bytes.
    EXPECT_EQ(read_bytes(w.mods() / "a.txt"), "new");
    EXPECT_EQ(read_bytes(w.mods() / "a.txt_bak"), "old");
    EXPECT_EQ(read_bytes(w.mods() / "c.txt_bak"), "C");

    // Unblock: the existing file stays, the stray twin goes.
    EXPECT_TRUE(unblock(recs, w.place(), "p1"));
    EXPECT_EQ(read_bytes(w.mods() / "a.txt"), "new");
    EXPECT_FALSE(w.exists(w.mods() / "a.txt_bak"));
    EXPECT_EQ(read_bytes(w.mods() / "c.txt"), "C");
}

// A type "1" record's entries lie below res_mods/<version>, not below the game folder.
TEST(Block, ForeignPackageBaseAndLetterCase) {
    PluginWorld w;
    // Type 1: entries below res_mods/<version>; letter case as Windows keeps it.
    w.write_registry({w.record("v", {"Audio\\Voice.BNK"}, "s", {}, "1")});
    // The file on disk is lower case while the entry is mixed case, so matching must ignore letter
    // case.
    w.touch(w.mods() / "audio" / "voice.bnk", "V");
    const Records recs = records_of(w);
    EXPECT_TRUE(block(recs, w.place(), "v"));
    EXPECT_TRUE(w.exists(w.mods() / "audio" / "voice.bnk_bak"));
    EXPECT_TRUE(is_blocked(recs, w.place(), "v"));
    EXPECT_TRUE(unblock(recs, w.place(), "v"));
    EXPECT_EQ(read_bytes(w.mods() / "audio" / "voice.bnk"), "V");
}

// Three ways out of the game folder: a ".." entry, an entry through a symlink, and an absolute
// path.
TEST(Block, EntriesNeverLeaveTheGameFolder) {
    PluginWorld w;
    const stdfs::path outside = w.dir.path() / "outside";
    w.touch(outside / "secret.txt", "S");
    // The symlink lies inside the mod folder but points at the outside folder.
    stdfs::create_symlink(outside, w.mods() / "link");
    w.write_registry({w.record("evil", {"..\\outside\\secret.txt", "res_mods\\1.24.0.0\\link\\secret.txt",
                                        (outside / "secret.txt").string()})});
    const Records recs = records_of(w);
    // Block still reports the record found, though none of its entries may be touched.
    EXPECT_TRUE(block(recs, w.place(), "evil"));
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "S");
    EXPECT_FALSE(w.exists(outside / "secret.txt_bak"));
    // Uninstall removes the record but leaves the outside file with its bytes.
    EXPECT_EQ(uninstall(w.place(), "evil"), UninstallResult::Removed);
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "S");
}

// Two records share the id "dup"; record() also gives both the same picture path, since it builds
// it from the id.
TEST(Block, TwoRecordsWithOneId) {
    PluginWorld w;
    w.write_registry({w.record("dup", {"mods\\first.txt"}), w.record("dup", {"mods\\second.txt"})});
    w.touch(w.game / "mods" / "first.txt");
    w.touch(w.game / "mods" / "second.txt_bak");
    const Records recs = records_of(w);
    // The test looks at both records...
    EXPECT_TRUE(is_blocked(recs, w.place(), "dup"));
    // ...block and unblock act on the first.
    EXPECT_TRUE(unblock(recs, w.place(), "dup"));
    // Unblock acted on the first record only: the second's twin stays in place.
    EXPECT_TRUE(w.exists(w.game / "mods" / "second.txt_bak"));
    EXPECT_TRUE(block(recs, w.place(), "dup"));
    EXPECT_TRUE(w.exists(w.game / "mods" / "first.txt_bak"));

    // Uninstall removes the first record; the picture they share stays.
    EXPECT_EQ(uninstall(w.place(), "dup"), UninstallResult::Removed);
    // One "dup" record is left, so only one of the two was removed.
    EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"dup"});
    // The picture stays because the remaining record still names it.
    EXPECT_TRUE(w.exists(w.game / "res_jxw" / "images" / "dup.jpg"));
    EXPECT_FALSE(w.exists(w.game / "mods" / "first.txt_bak"));
    EXPECT_TRUE(w.exists(w.game / "mods" / "second.txt_bak"));
}

// The bad record lists a folder, the registry folder and files under it, and a file at the game
// root, next to one genuine mod file.
TEST(Block, FoldersTheRegistryAndFilesOutsideTheModFoldersArePassedOver) {
    PluginWorld w;
    // The folder a bad entry names holds another plug-in's file too.
    const stdfs::path gui = w.mods() / "gui";
    w.touch(gui / "other.swf", "O");
    w.touch(gui / "mine.swf", "M");
    w.touch(w.game / "res_jxw" / "effects.xml", "E");
    w.touch(w.game / "readme.txt", "R");
    w.write_registry({w.record("other", {"res_mods\\1.24.0.0\\gui\\other.swf"}),
                      w.record("bad", {"res_mods\\1.24.0.0\\gui", "res_mods\\1.24.0.0\\gui\\mine.swf", "res_jxw",
                                       "res_jxw\\list.xml", "RES_JXW\\effects.xml", "readme.txt"})});
    // The registry bytes as written, compared after each step to prove the file was not rewritten.
    const std::string registry = read_bytes(w.registry_file());
    // Checks that nothing outside the plug-in's own mod file changed: the shared folder, the other
    // plug-in's file, the registry and the two files outside the mod folders.
    auto untouched = [&] {
        EXPECT_TRUE(stdfs::is_directory(gui));
        EXPECT_EQ(read_bytes(gui / "other.swf"), "O");
        EXPECT_EQ(read_bytes(w.registry_file()), registry);
        EXPECT_EQ(read_bytes(w.game / "res_jxw" / "effects.xml"), "E");
        EXPECT_EQ(read_bytes(w.game / "readme.txt"), "R");
    };
    const Records recs = records_of(w);

    const BlockResult blocked = block(recs, w.place(), "bad");
    EXPECT_TRUE(blocked.found);
    // Five of the six entries are passed over (gui, res_jxw, res_jxw\list.xml,
    // RES_JXW\effects.xml, readme.txt); only mine.swf is renamed.
    EXPECT_EQ(blocked.skipped, 5);
    EXPECT_EQ(read_bytes(gui / "mine.swf_bak"), "M");
    untouched();
    EXPECT_TRUE(is_blocked(recs, w.place(), "bad"));

    const BlockResult back = unblock(recs, w.place(), "bad");
    EXPECT_TRUE(back.found);
    // Unblock passes over the same five entries.
    EXPECT_EQ(back.skipped, 5);
    EXPECT_EQ(read_bytes(gui / "mine.swf"), "M");
    untouched();

    // Uninstall deletes the plug-in's own file, never the folder nor what
    // lies under res_jxw.
    EXPECT_EQ(uninstall(w.place(), "bad"), UninstallResult::Removed);
    EXPECT_FALSE(w.exists(gui / "mine.swf"));
    EXPECT_EQ(read_bytes(gui / "other.swf"), "O");
    EXPECT_EQ(read_bytes(w.game / "res_jxw" / "effects.xml"), "E");
    // Only the other record is left in the registry.
    EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"other"});
}

// ---- uninstall ------------------------------------------------------------------------

TEST(Uninstall, BlockedPluginLosesItsBlockedFilesPictureAndRecord) {
    // The records on either side of b check that uninstall keeps their order and their pictures.
    PluginWorld w;
    w.write_registry({w.record("a", {"mods\\x.txt"}), w.record("b", {"mods\\y.txt", "mods\\z.txt"}),
                      w.record("c", {"mods\\w.txt"})});
    w.touch(w.game / "mods" / "y.txt_bak");
    w.touch(w.game / "mods" / "z.txt_bak");
    // No other record lists z.txt, so its live form goes along with the blocked one.
    w.touch(w.game / "mods" / "z.txt");  // the live form beside the blocked one: no other record lists it
    EXPECT_EQ(uninstall(w.place(), "b"), UninstallResult::Removed);
    EXPECT_FALSE(w.exists(w.game / "mods" / "y.txt_bak"));
    EXPECT_FALSE(w.exists(w.game / "mods" / "z.txt_bak"));
    EXPECT_FALSE(w.exists(w.game / "mods" / "z.txt"));
    EXPECT_FALSE(w.exists(w.game / "res_jxw" / "images" / "b.jpg"));
    EXPECT_TRUE(w.exists(w.game / "res_jxw" / "images" / "a.jpg"));
    // The remaining records keep their order a, c.
    EXPECT_EQ(w.registry_ids(), (std::vector<std::string>{"a", "c"}));
    // Folders stay.
    EXPECT_TRUE(stdfs::is_directory(w.game / "mods"));
}

// Each row gives the entries, the files present in mods/ before uninstall, and the files expected
// after it, with "o" left out.
TEST(Uninstall, BothFormsOfEachEntryGo) {
    // Each entry loses the file and its blocked twin, whatever the plug-in's
    // block state; a folder of an entry's name stays.
    struct Row {
        const char* name;
        std::vector<std::string> entries;
        std::vector<std::string> present;  // files in mods/ before
        std::vector<std::string> left;     // files in mods/ after
    } rows[] = {
        {"plain only", {"a", "b"}, {"a", "b"}, {}},
        {"blocked only", {"a", "b"}, {"a_bak", "b_bak"}, {}},
        {"blocked entry first", {"a", "b"}, {"a_bak", "b"}, {}},
        {"plain entry first", {"b", "a"}, {"a_bak", "b"}, {}},
        {"both forms of one entry", {"a", "b"}, {"a", "a_bak", "b"}, {}},
        // Names are matched without letter case, the block marker included.
        {"letter case", {"A", "B", "c"}, {"a_BAK", "b", "C"}, {}},
        {"a folder of the entry's name", {"a", "d"}, {"a", "d/inner"}, {"d"}},
    };
    // Each row gets a fresh world, so no row sees another row's files.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PluginWorld w;
        std::vector<std::string> files;
        for (const auto& e : row.entries) files.push_back("mods\\" + e);
        // The "other" record with mods\o is a guard: uninstall must not reach past the plug-in's
        // own entries.
        w.write_registry({w.record("p", files), w.record("other", {"mods\\o"})});
        for (const auto& f : row.present) w.touch(w.game / "mods" / f);
        w.touch(w.game / "mods" / "o");
        EXPECT_EQ(uninstall(w.place(), "p"), UninstallResult::Removed);
        std::vector<std::string> left = names_in(w.game / "mods");
        // "o" is checked on its own below, so it is taken out before the comparison.
        left.erase(std::remove(left.begin(), left.end(), "o"), left.end());
        EXPECT_EQ(left, row.left);
        EXPECT_TRUE(w.exists(w.game / "mods" / "o"));
        EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"other"});
        // Uninstall leaves no journal behind in the game folder.
        EXPECT_FALSE(jx::journal::journal_left(w.game));
    }
}

// q and p share shared.txt; p also has a file under mods/<version>, outside the res_mods mod
// folder.
TEST(Uninstall, AfterAReinstallOverABlockedPluginNothingOfItStays) {
    PluginWorld w;
    const auto other = w.record("q", {"res_mods\\1.24.0.0\\shared.txt"});
    const auto mine = w.record("p", {"res_mods\\1.24.0.0\\p.txt", "mods\\1.24.0.0\\p.wotmod",
                                     "res_mods\\1.24.0.0\\shared.txt"});
    install(w, other, "Q");
    // Installed with bytes "1"; the block then renames all three of p's files, shared.txt
    // included, to _bak.
    install(w, mine, "1");
    ASSERT_TRUE(block(records_of(w), w.place(), "p"));
    // The reinstall finds no live files to delete, so the new "2" files sit beside the _bak twins.
    install(w, mine, "2");  // again from the catalogue, over the blocked files
    ASSERT_TRUE(w.exists(w.mods() / "p.txt"));
    ASSERT_TRUE(w.exists(w.mods() / "p.txt_bak"));

    EXPECT_EQ(uninstall(w.place(), "p"), UninstallResult::Removed);
    EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"q"});
    // The .wotmod lies under mods/<version>, which is not the res_mods folder w.mods() names.
    const stdfs::path wotmod = w.game / "mods" / jxtest::kVersion / "p.wotmod";
    for (const auto& gone : {w.mods() / "p.txt", w.mods() / "p.txt_bak", wotmod, stdfs::path(wotmod.string() + "_bak")})
        EXPECT_FALSE(w.exists(gone)) << gone;
    // The other record still lists the shared file: both its forms stay.
    EXPECT_TRUE(w.exists(w.mods() / "shared.txt"));
    EXPECT_TRUE(w.exists(w.mods() / "shared.txt_bak"));
}

// The second record names the shared file in other letter case; it still counts as the same file.
TEST(Uninstall, SharedFileStaysWithTheOtherRecord) {
    PluginWorld w;
    w.write_registry({w.record("one", {"res_mods\\1.24.0.0\\shared.txt", "res_mods\\1.24.0.0\\own.txt"}),
                      w.record("two", {"RES_MODS\\1.24.0.0\\Shared.txt"})});
    w.touch(w.mods() / "shared.txt", "S");
    w.touch(w.mods() / "own.txt");
    EXPECT_EQ(uninstall(w.place(), "one"), UninstallResult::Removed);
    EXPECT_EQ(read_bytes(w.mods() / "shared.txt"), "S");
    EXPECT_FALSE(w.exists(w.mods() / "own.txt"));
    EXPECT_EQ(w.registry_ids(), std::vector<std::string>{"two"});
}

// With no registry at all the result is Missing.
TEST(Uninstall, UnknownIdMissingAndDamagedRegistry) {
    PluginWorld w;
    EXPECT_EQ(uninstall(w.place(), "a"), UninstallResult::Missing);

    w.write_registry({w.record("a", {"mods\\x.txt"})});
    const std::string before = read_bytes(w.registry_file());
    // An unknown id gives NotFound, and the registry stays byte-identical.
    EXPECT_EQ(uninstall(w.place(), "zzz"), UninstallResult::NotFound);
    EXPECT_EQ(read_bytes(w.registry_file()), before);

    // A registry cut off in the middle of a record.
    const std::string damaged = "<?xml version=\"1.0\"?>\r\n<jxwList>\r\n\t<Package><ID>a</ID>";
    jxtest::write_bytes(w.registry_file(), damaged);
    w.touch(w.game / "mods" / "x.txt");
    // A registry that cannot be read gives Unreadable; neither the file nor the plug-in's files
    // change.
    EXPECT_EQ(uninstall(w.place(), "a"), UninstallResult::Unreadable);
    EXPECT_EQ(read_bytes(w.registry_file()), damaged);
    EXPECT_TRUE(w.exists(w.game / "mods" / "x.txt"));
}

// A snapshot is taken, then the file gains a record; uninstall must read the file as it is now.
TEST(Uninstall, WorksOnTheFileAsItIsNow) {
    PluginWorld w;
    w.write_registry({w.record("a", {}), w.record("b", {})});
    const Records page_snapshot = records_of(w);
    // The installer adds a record after the page was filled.
    w.write_registry({w.record("a", {}), w.record("b", {}), w.record("new", {})});
    EXPECT_EQ(uninstall(w.place(), "a"), UninstallResult::Removed);
    // The record added after the snapshot survives, so the saved list was not rebuilt from the
    // snapshot.
    EXPECT_EQ(w.registry_ids(), (std::vector<std::string>{"b", "new"}));
    EXPECT_EQ(page_snapshot.size(), 2u);
}

// ---- clean-ups --------------------------------------------------------------------------

TEST(CleanUp, ClearAllLeavesTheThreeEmptyFolders) {
    // Mod files of the current version, of an older version, of the mods folder and of res_jxw,
    // next to a game file that must survive.
    PluginWorld w;
    w.write_registry({w.record("a", {"mods\\x.txt"})});
    w.touch(w.mods() / "gui" / "a.swf");
    w.touch(w.game / "res_mods" / "1.23.0.0" / "old.txt");
    w.touch(w.game / "mods" / "1.24.0.0" / "m.wotmod");
    w.touch(w.game / "res_jxw" / "effects.xml");
    w.touch(w.game / "WorldOfTanks.exe", "game");
    clear_all(w.place());
    auto entries = [](const stdfs::path& p) {
        std::vector<std::string> names;
        for (auto& e : stdfs::directory_iterator(p)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // res_mods keeps only an empty folder for the current version; the older version's folder is
    // gone.
    EXPECT_EQ(entries(w.game / "res_mods"), std::vector<std::string>{"1.24.0.0"});
    EXPECT_TRUE(stdfs::is_empty(w.mods()));
    EXPECT_EQ(entries(w.game / "mods"), std::vector<std::string>{"1.24.0.0"});
    EXPECT_TRUE(stdfs::is_empty(w.game / "mods" / "1.24.0.0"));
    // res_jxw may be left empty or hold list.lock, but nothing else; the registry itself is gone.
    for (const auto& name : entries(w.game / "res_jxw")) EXPECT_EQ(name, "list.lock");
    EXPECT_EQ(read_bytes(w.game / "WorldOfTanks.exe"), "game");
}

// Twenty removable folders and old-version files around one locked folder show that one failure
// does not stop the run.
TEST(CleanUp, ClearAllCarriesOnPastWhatItCannotRemove) {
    PluginWorld w;
    w.write_registry({w.record("a", {"mods\\x.txt"})});
    const stdfs::path locked = w.mods() / "locked";
    w.touch(locked / "stays.txt");
    for (int i = 0; i < 20; ++i) {
        w.touch(w.mods() / ("f" + std::to_string(i)) / "x.txt");
        w.touch(w.game / "res_mods" / "1.23.0.0" / ("g" + std::to_string(i)));
    }
    w.touch(w.game / "mods" / jxtest::kVersion / "m.wotmod");
    Leftovers stayed;
    {
        // As root, permissions alone do not stop a delete, so file rights are also dropped; both
        // scopes end before the checks so the folder's write permission is given back.
        jxtest::ReadOnlyFolder read_only(locked);
        jxtest::NoFileRights no_rights;
        stayed = clear_all(w.place());
    }
    // Only the file that could not be removed is reported, not the folder around it.
    EXPECT_EQ(stayed, Leftovers{locked / "stays.txt"});
    EXPECT_EQ(names_in(w.game / "res_mods"), std::vector<std::string>{jxtest::kVersion});
    // The locked folder stays because its file stayed; every other folder of the version went.
    EXPECT_EQ(names_in(w.mods()), std::vector<std::string>{"locked"});
    EXPECT_TRUE(stdfs::is_empty(w.game / "mods" / jxtest::kVersion));
    EXPECT_FALSE(w.exists(w.registry_file()));
    // Leftovers are named relative to the game folder with forward slashes, one per line after a
    // CRLF.
    EXPECT_EQ(clear_all_leftovers_text(w.place(), stayed),
              "插件未能全部清空！以下文件无法删除，已保留：\r\nres_mods/1.24.0.0/locked/stays.txt");
}

// Twelve leftovers: the first ten are named, then a closing line gives the total of 12.
TEST(CleanUp, LeftoverTextsNameTenAndCountTheRest) {
    const jx::box::plugins::Place place{"/games/wot/", jxtest::kVersion};
    Leftovers many;
    for (int i = 1; i <= 12; ++i) many.push_back("/games/wot/res_mods/f" + std::to_string(i));
    std::string lines;
    for (int i = 1; i <= 10; ++i) lines += "\r\nres_mods/f" + std::to_string(i);
    EXPECT_EQ(clear_all_leftovers_text(place, many),
              "插件未能全部清空！以下文件无法删除，已保留：" + lines + "\r\n……等共12个文件");
    // The downloads text names files by file name only, without the folder.
    EXPECT_EQ(clear_downloads_leftovers_text({"/p/JXW/a.jxw", "/p/JXW/b.wbp"}),
              "已下载插件未能全部清理！以下文件无法移到回收站，已保留：\r\na.jxw\r\nb.wbp");
}

// The question depends on the region; for a region without its own text only the closing choices
// remain.
TEST(CleanUp, ClearAllQuestionByRegion) {
    const std::string tail = "\r\n- <是> 继续操作 \r\n - <否> 取消操作 ";
    EXPECT_EQ(clear_all_question("china"),
              "本操作会删除所有的插件将无法看到效率！ 注意:多玩盒子Flash插件需要您手动更新一次。 是否继续执行操作？ " + tail);
    EXPECT_EQ(clear_all_question("asia"), "本操作会删除所有的插件！  是否继续执行操作？ " + tail);
    EXPECT_EQ(clear_all_question("europe"), tail);
}

// Two top-level files and one in a subfolder; only the top-level ones are matched.
TEST(CleanUp, DownloadedPackagesGoToTheTrashSubfoldersStay) {
    PluginWorld w;
    const stdfs::path jxw = w.program / "JXW";
    w.touch(jxw / "a.jxw", "A");
    w.touch(jxw / "b.wbp", "B");
    w.touch(jxw / "keep" / "inner.jxw");
    // The count is of files moved to the trash, here 2; the subfolder and its file stay.
    EXPECT_EQ(delete_files_of_folder(jxw, "*.*"), 2);
    EXPECT_FALSE(w.exists(jxw / "a.jxw"));
    EXPECT_TRUE(w.exists(jxw / "keep" / "inner.jxw"));
    // The trash is the one under the isolated HOME, so the moved bytes can be read back there.
    EXPECT_EQ(read_bytes(w.trash_files() / "a.jxw"), "A");
    EXPECT_EQ(read_bytes(w.trash_files() / "b.wbp"), "B");
    // The file of a running download stays where it is; so does what cannot
    // go to the trash, and it is named.
    w.touch(jxw / "c.jxw", "C");
    w.touch(jxw / "d.jxw.part", "D");
    Leftovers stayed;
    {
        jxtest::ReadOnlyFolder read_only(jxw);
        jxtest::NoFileRights no_rights;
        // The predicate keeps the running download's file in place; c.jxw cannot leave the
        // read-only folder, so it is reported in `stayed`, and the count is 0.
        EXPECT_EQ(delete_files_of_folder(jxw, "*.*", {}, &stayed,
                                         [&](const stdfs::path& f) { return f == jxw / "d.jxw.part"; }),
                  0);
    }
    EXPECT_EQ(stayed, Leftovers{jxw / "c.jxw"});
    EXPECT_EQ(read_bytes(jxw / "d.jxw.part"), "D");
    // A predicate that keeps every file gives 0, and nothing moves.
    EXPECT_EQ(delete_files_of_folder(jxw, "*.*", {}, nullptr, [](const stdfs::path&) { return true; }), 0);
    EXPECT_EQ(read_bytes(jxw / "c.jxw"), "C");
    // A missing folder and a relative folder both give 0 without error.
    EXPECT_EQ(delete_files_of_folder(w.program / "missing", "*.*"), 0);
    EXPECT_EQ(delete_files_of_folder("relative/folder", "*.*"), 0);
}

// Each file or folder below belongs to one clean-up step; the checks after the call list what goes
// and what stays.
TEST(CleanUp, OtherBoxEightStepsAndLinksLeftAlone) {
    PluginWorld w;
    const stdfs::path m = w.mods();
    w.touch(m / "BoxData" / "a.dat");
    w.touch(m / "gui" / "maps" / "icons" / "vehicle" / "contour" / "t.png");
    w.touch(m / "scripts" / "client" / "mods" / "wotbox_mods" / "x.pyc");
    w.touch(w.game / "res_wbp" / "list.xml");
    w.touch(m / "gui" / "flash" / "a.swf");
    w.touch(m / "gui" / "flash" / "sub" / "keep.swf");
    w.touch(m / "scripts" / "client" / "CameraNode.pyc");
    w.touch(m / "scripts" / "client" / "mods" / "__init__.pyc");
    w.touch(m / "scripts" / "client" / "mods" / "wotbox_plugin_launcher.pyc");
    w.touch(m / "scripts" / "client" / "mods" / "other.pyc");
    clear_other_box(w.place());
    EXPECT_FALSE(w.exists(m / "BoxData"));
    EXPECT_FALSE(w.exists(m / "gui" / "maps" / "icons" / "vehicle" / "contour"));
    EXPECT_FALSE(w.exists(m / "scripts" / "client" / "mods" / "wotbox_mods"));
    EXPECT_FALSE(w.exists(w.game / "res_wbp"));
    EXPECT_FALSE(w.exists(m / "gui" / "flash" / "a.swf"));
    // Files in subfolders of gui/flash stay; only its top-level .swf files go.
    EXPECT_TRUE(w.exists(m / "gui" / "flash" / "sub" / "keep.swf"));
    EXPECT_FALSE(w.exists(m / "scripts" / "client" / "CameraNode.pyc"));
    EXPECT_FALSE(w.exists(m / "scripts" / "client" / "mods" / "__init__.pyc"));
    EXPECT_FALSE(w.exists(m / "scripts" / "client" / "mods" / "wotbox_plugin_launcher.pyc"));
    // Only the named script files in scripts/client/mods go; other.pyc stays.
    EXPECT_TRUE(w.exists(m / "scripts" / "client" / "mods" / "other.pyc"));

    // Links that point out of the game folder: neither they nor what they
    // point to are touched.
    const stdfs::path outside = w.dir.path() / "elsewhere";
    w.touch(outside / "data" / "precious.txt", "P");
    w.touch(outside / "flash" / "x.swf", "F");
    // The cleaned folders are replaced by links to folders outside the game folder.
    stdfs::create_symlink(outside / "data", m / "BoxData");
    stdfs::create_symlink(outside, w.game / "res_wbp");
    stdfs::remove_all(m / "gui" / "flash");
    stdfs::create_symlink(outside / "flash", m / "gui" / "flash");
    // A second run over the links must neither follow them nor remove them.
    clear_other_box(w.place());
    EXPECT_EQ(read_bytes(outside / "data" / "precious.txt"), "P");
    EXPECT_EQ(read_bytes(outside / "flash" / "x.swf"), "F");
    EXPECT_TRUE(stdfs::is_symlink(m / "BoxData"));
    EXPECT_TRUE(stdfs::is_symlink(w.game / "res_wbp"));
}

// remove_folder must refuse what path_check refuses, and folders outside the game folder.
TEST(CleanUp, RemoveFolderRefusesWhatTheCheckRefuses) {
    PluginWorld w;
    w.touch(w.game / "res_mods" / "x" / "f.txt");
    // A relative path is refused, so the world's folders stay.
    remove_folder(w.game, "relative/res_mods");
    remove_folder(w.game, w.dir.path() / "program");  // outside the root
    EXPECT_TRUE(w.exists(w.program));
    // Doubled separators pass the check; the folder is removed as named.
    remove_folder(w.game, stdfs::path(w.game.string() + "//res_mods//x"));
    // The doubled-slash form is accepted and its folder is removed.
    EXPECT_FALSE(w.exists(w.game / "res_mods" / "x"));
}

// ---- update count and batch ---------------------------------------------------------------

namespace {

// Date answers by Url; records every address asked and the most queries
// that ran at once.
struct FakeDates {
    // Answers are keyed by the plain Url; `asked`, `per_getter` and any read of `answers` during
    // queries are guarded by `mutex`.
    std::map<std::string, std::string> answers;  // Url -> answer
    std::mutex mutex;
    std::vector<std::string> asked;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    int delay_ms = 0;

    // The base matches kBase, so down(n) Urls are queryable against it.
    DateSource source() {
        return {[this](const std::string& address) {
                    // `running` counts queries now under way; the loop raises `most` to that count
                    // unless another thread already stored a higher one.
                    const int now = ++running;
                    for (int m = most; now > m && !most.compare_exchange_weak(m, now);) {}
                    // The delay keeps queries overlapping, so parallel runs actually show in
                    // `most`.
                    if (delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                    std::string answer;
                    {
                        std::lock_guard lock(mutex);
                        asked.push_back(address);
                        for (const auto& [url, a] : answers)
                            if (address.find("?url=" + jx::url_encode(url)) != std::string::npos) answer = a;
                    }
                    // Decremented before returning, so `running` counts only queries still in
                    // progress.
                    --running;
                    return answer;
                },
                kBase};
    }

    // The same answers through getters that the query threads open: each
    // getter notes how many queries went through it and that only the thread
    // that opened it used it.
    std::atomic<int> opened{0};
    // Set when a getter is called from a thread other than the one that opened it.
    std::atomic<bool> shared_between_threads{false};
    // Set when a query goes through the plain http_get instead of an opened getter.
    std::atomic<bool> bypassed{false};
    // One counter per opened getter; their sum shows how many queries went through getters.
    std::vector<std::shared_ptr<std::atomic<int>>> per_getter;
    DateSource source_with_getters() {
        DateSource s = source();
        const DateSource::HttpGet get = s.http_get;
        // The plain getter answers empty and raises `bypassed`, so any query that skips
        // open_getter shows.
        s.http_get = [this](const std::string&) {
            bypassed = true;
            return std::string();
        };
        // Each call opens a new getter with its own use counter, added under the mutex since query
        // threads open getters at the same time.
        s.open_getter = [this, get] {
            ++opened;
            auto uses = std::make_shared<std::atomic<int>>(0);
            {
                std::lock_guard lock(mutex);
                per_getter.push_back(uses);
            }
            // The owner is the thread that called open_getter; any other caller marks the getter
            // as shared.
            return DateSource::HttpGet([this, get, uses, owner = std::this_thread::get_id()](const std::string& a) {
                if (std::this_thread::get_id() != owner) shared_between_threads = true;
                ++*uses;
                return get(a);
            });
        };
        return s;
    }
};

}  // namespace

// Seven records: cur answers its own date, new is newer, blocked has its file blocked, foreign is
// type "1", nourl has no Url, elsewhere is on another host, and noauthor has an empty Author.
TEST(CountUpdates, CountsBlockedAndForeignRecordsThatTheBatchSkips) {
    PluginWorld w;
    w.write_registry({
        w.record("cur", {}, "2024-05-01", down(1)),
        w.record("new", {}, "2024-05-01", down(2)),
        w.record("blocked", {"mods\\b.txt"}, "2024-05-01", down(3)),
        w.record("foreign", {}, "2024-05-01", down(4), "1"),
        w.record("nourl", {}, "2024-05-01", ""),
        w.record("elsewhere", {}, "2024-05-01", "http://other.example/down/6.html"),
        w.record("noauthor", {}, "", down(7)),
    });
    // Only the _bak twin exists, so the "blocked" record counts as blocked.
    w.touch(w.game / "mods" / "b.txt_bak");
    FakeDates dates;
    dates.answers = {{down(1), "2024-05-01|L1"},
                     {down(2), "2024-05-09|L2"},
                     {down(3), "2024-05-09|L3"},
                     {down(4), "2024-05-09|L4"},
                     {down(7), "2024-05-09|L7"}};
    std::atomic<int> found{0};
    // Asked are cur, new, blocked, foreign and noauthor; updates are new, blocked and foreign, so
    // the count is 3 and the callback runs three times.
    EXPECT_EQ(count_updates(w.place(), "china", dates.source(), [&] { ++found; }), 3);
    EXPECT_EQ(found.load(), 3);
    // Five queryable records asked, with the Chinese date address.
    EXPECT_EQ(dates.asked.size(), 5u);
    for (const auto& a : dates.asked) EXPECT_EQ(a.rfind(kBase + "/wot/date.php?url=", 0), 0u) << a;

    // The batch passes over blocked and foreign records, leaving only "new"; the region "asia"
    // switches the date path.
    const auto batch = collect_batch(w.place(), "asia", dates.source());
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0].link, "L2");
    EXPECT_EQ(batch[0].name, "插件new");
    EXPECT_NE(dates.asked.back().find("/wot/asiadate.php?url="), std::string::npos);
}

// With no registry the count is 0 and no query is made.
TEST(CountUpdates, AtMostEightQueriesAtOnceAndNoRegistry) {
    PluginWorld w;
    FakeDates dates;
    EXPECT_EQ(count_updates(w.place(), "china", dates.source()), 0);
    std::vector<jx::registry::Record> many;
    for (int i = 1; i <= 20; ++i) {
        many.push_back(w.record("p" + std::to_string(i), {}, "old", down(i)));
        // Odd i answers "new" against the Author "old", so 10 of the 20 records have updates.
        dates.answers[down(i)] = i % 2 ? "new|L" : "old|L";
    }
    w.write_registry(many);
    // Thirty milliseconds per query makes the queries overlap, so the most at once lies between 2
    // and 8.
    dates.delay_ms = 30;
    EXPECT_EQ(count_updates(w.place(), "china", dates.source()), 10);
    EXPECT_LE(dates.most.load(), 8);
    EXPECT_GE(dates.most.load(), 2);
}

TEST(CountUpdates, EachQueryThreadSendsItsQueriesThroughAGetterOfItsOwn) {
    PluginWorld w;
    std::vector<jx::registry::Record> many;
    FakeDates dates;
    for (int i = 1; i <= 40; ++i) {
        many.push_back(w.record("p" + std::to_string(i), {}, "old", down(i)));
        // Every fourth record answers "new" with its own link, so 10 of the 40 have updates.
        dates.answers[down(i)] = i % 4 ? "old|L" : "new|L" + std::to_string(i);
    }
    w.write_registry(many);
    dates.delay_ms = 5;
    EXPECT_EQ(count_updates(w.place(), "china", dates.source_with_getters()), 10);
    EXPECT_EQ(dates.asked.size(), 40u);
    // Between 2 and 8 getters are opened, each used only by its own thread, and all 40 queries go
    // through them.
    EXPECT_GE(dates.opened.load(), 2);
    EXPECT_LE(dates.opened.load(), 8);
    EXPECT_FALSE(dates.shared_between_threads.load());
    EXPECT_FALSE(dates.bypassed.load());
    int through = 0;
    for (const auto& uses : dates.per_getter) through += *uses;
    EXPECT_EQ(through, 40);

    // The batch asks one query after another, through one getter, in registry order.
    dates.opened = 0;
    dates.asked.clear();
    dates.per_getter.clear();
    const auto batch = collect_batch(w.place(), "china", dates.source_with_getters());
    EXPECT_EQ(dates.opened.load(), 1);
    EXPECT_FALSE(dates.bypassed.load());
    ASSERT_EQ(batch.size(), 10u);
    // The batch keeps registry order: batch[0] comes from record 4 with link "L4", batch[9] from
    // record 40 with "L40".
    for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].link, "L" + std::to_string(4 * (i + 1)));
    ASSERT_EQ(dates.asked.size(), 40u);
    // Query i asked the Url of record i, so the queries went out one after another in order.
    for (int i = 1; i <= 40; ++i)
        EXPECT_NE(dates.asked[static_cast<size_t>(i - 1)].find(jx::url_encode(down(i))), std::string::npos) << i;
}

// The port records each started step and keeps its on_end, so the test decides when each download
// ends.
TEST(Batch, WalksTheLinksAndEnds) {
    BatchList list;
    std::vector<std::pair<std::string, std::string>> started;  // link, name
    std::vector<std::function<void()>> ends;                   // each step's on_end
    int finished = 0;
    DownloadPort port;
    port.start_batch_step = [&](const std::string& link, const std::string& name, std::function<void()> on_end) {
        started.push_back({link, name});
        ends.push_back(std::move(on_end));
        return StepStart::Started;
    };
    // The finish callback checks that batch mode is already off when it runs.
    BatchRun run(list, port, [&] {
        ++finished;
        EXPECT_FALSE(list.batch_mode());
    });
    // An empty list starts no run: false, index 0, no step started.
    EXPECT_FALSE(run.update_all({}));
    EXPECT_EQ(list.batch_index(), 0);
    EXPECT_TRUE(started.empty());

    // Two links: batch mode on, installer mode 2, index 1 on the first name, and the first step
    // started.
    ASSERT_TRUE(run.update_all({{"L1", "n1"}, {"L2", "n2"}}));
    EXPECT_TRUE(list.batch_mode());
    EXPECT_EQ(list.installer_mode(), 2);
    EXPECT_EQ(list.batch_index(), 1);
    EXPECT_EQ(list.current_name(), "n1");
    ASSERT_EQ(ends.size(), 1u);
    // The first step's end starts the second step and moves the index to 2.
    ends[0]();
    EXPECT_EQ(list.batch_index(), 2);
    EXPECT_EQ(list.current_name(), "n2");
    // The first step's end, told again, moves nothing: only the step under way moves the run.
    ends[0]();
    EXPECT_EQ(list.batch_index(), 2);
    EXPECT_EQ(finished, 0);
    ASSERT_EQ(ends.size(), 2u);
    // The last step's end finishes the run once and puts the index to 0 and installer mode to 1.
    ends[1]();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(list.batch_index(), 0);
    EXPECT_EQ(list.installer_mode(), 1);
    EXPECT_EQ(started, (std::vector<std::pair<std::string, std::string>>{{"L1", "n1"}, {"L2", "n2"}}));
    // An end told after the run finished changes nothing: finished stays 1.
    ends[1]();
    EXPECT_EQ(finished, 1);
}

TEST(Batch, StepsWithoutADownloadArePassedOverAndAReplacedRunIsNotMovedOn) {
    BatchList list;
    std::vector<std::string> started;
    std::vector<std::function<void()>> ends;
    int finished = 0;
    DownloadPort port;
    // Links starting "bad" are refused with no on_end kept; links starting "busy" keep their
    // on_end but report Busy.
    port.start_batch_step = [&](const std::string& link, const std::string&, std::function<void()> on_end) {
        started.push_back(link);
        if (link.rfind("bad", 0) == 0) return StepStart::NotStarted;
        ends.push_back(std::move(on_end));
        return link.rfind("busy", 0) == 0 ? StepStart::Busy : StepStart::Started;
    };
    BatchRun run(list, port, [&] { ++finished; });
    // Every step refused: the run ends at once.
    ASSERT_TRUE(run.update_all({{"bad1", "a"}, {"bad2", "b"}}));
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(list.batch_mode());

    // A busy step waits for the download that ran; the refused one after it is passed over.
    ASSERT_TRUE(run.update_all({{"busy1", "a"}, {"bad3", "b"}, {"L3", "c"}}));
    // The busy step holds the run at index 1 until the download that ran ends.
    EXPECT_EQ(list.batch_index(), 1);
    ASSERT_EQ(ends.size(), 1u);
    ends[0]();
    // Its end passes over the refused bad3 and starts L3, so the index jumps from 1 to 3.
    EXPECT_EQ(list.batch_index(), 3);
    ASSERT_EQ(ends.size(), 2u);

    // A new run replaces this one: the old step's end does not move the new run.
    ASSERT_TRUE(run.update_all({{"L4", "d"}, {"L5", "e"}}));
    ASSERT_EQ(ends.size(), 3u);
    // ends[1] belongs to L3 of the replaced run, so the new run stays at index 1.
    ends[1]();
    EXPECT_EQ(list.batch_index(), 1);
    EXPECT_EQ(list.links(), (std::vector<std::string>{"L4", "L5"}));
    ends[2]();
    EXPECT_EQ(list.batch_index(), 2);
    // The finish callback ran only once, for the first run; the replaced run never finished.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(started, (std::vector<std::string>{"bad1", "bad2", "busy1", "bad3", "L3", "L4", "L5"}));
}

// The port has only a single-download function and no batch-step function.
TEST(Batch, NoRunWithoutAWayToStartItsSteps) {
    BatchList list;
    int singles = 0, finished = 0;
    DownloadPort port;
    port.start_plugin_download = [&](const std::string&, bool, const std::string&) { return ++singles > 0; };
    BatchRun run(list, port, [&] { ++finished; });
    // Without a way to start batch steps, update_all returns false and never falls back to single
    // downloads.
    EXPECT_FALSE(run.update_all({{"L1", "n1"}}));
    EXPECT_FALSE(list.batch_mode());
    EXPECT_EQ(list.batch_index(), 0);
    EXPECT_EQ(singles, 0);
    EXPECT_EQ(finished, 0);
}

TEST(Uninstall, WaitsForAnotherWriterOfTheRegistry) {
    PluginWorld w;
    w.write_registry({w.record("a", {}), w.record("b", {})});
    std::atomic<bool> locked{false}, done{false};
    // The thread holds the registry lock for 200 ms and adds record c before releasing it.
    std::thread installer([&] {
        jx::registry::RegistryLock lock(w.game);
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Another program appends a record while it holds the lock.
        EXPECT_FALSE(done.load());
        w.write_registry({w.record("a", {}), w.record("b", {}), w.record("c", {})});
    });
    while (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(uninstall(w.place(), "a"), UninstallResult::Removed);
    done = true;
    installer.join();
    // Uninstall worked on the file the other writer saved: c is kept and a is gone.
    EXPECT_EQ(w.registry_ids(), (std::vector<std::string>{"b", "c"}));
}

// Each round renames and deletes files in gui while the swapper runs; the outside tree must never
// change.
TEST(Uninstall, AFolderSwappedForALinkWhileFilesAreRenamedAndDeletedLeadsNothingOut) {
    PluginWorld w;
    // The record's files, and outside the game a folder with the very names.
    std::vector<std::string> entries;
    const stdfs::path outside = w.dir.path() / "outside";
    for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".xml";
        entries.push_back("res_mods\\" + jxtest::kVersion + "\\gui\\" + name);
        entries.push_back("res_mods\\" + jxtest::kVersion + "\\gui\\sub\\" + name);
        // Files outside with the very names of the entries, so a followed link would find a target
        // to rename or delete.
        w.touch(outside / name, "outside " + name);
        w.touch(outside / "sub" / name, "outside sub " + name);
    }
    // The outside tree as it starts, compared after every round.
    const auto outside_before = jxtest::tree_snapshot(outside);
    const stdfs::path gui = w.mods() / "gui";
    stdfs::create_directories(gui / "sub");
    jxtest::FolderSwapper swapper(gui, outside);
    long removed = 0;
    // 300 rounds to give the swapper many chances to act in the middle of a rename or delete.
    for (int round = 0; round < 300; ++round) {
        for (int i = 0; i < 8; ++i) {
            const std::string name = "f" + std::to_string(i) + ".xml";
            // The game's files are written anew each round, since the previous round's uninstall
            // may have deleted them.
            w.touch(gui / name, "game");
            w.touch(gui / "sub" / name, "game");
        }
        w.write_registry({w.record("p", entries)});
        const Records recs = records_of(w);
        swapper.start();
        // Block and unblock rename the files (and delete a stray twin), then
        // the uninstall deletes them.
        block(recs, w.place(), "p");
        unblock(recs, w.place(), "p");
        const auto result = uninstall(w.place(), "p");
        swapper.stop();
        if (result == UninstallResult::Removed) ++removed;
        ASSERT_EQ(jxtest::tree_snapshot(outside), outside_before) << "round " << round;
    }
    // The swapper must really have swapped, or the rounds proved nothing about the race.
    EXPECT_GT(swapper.swaps(), 0);
    // At least one uninstall must have succeeded, so the deletes were actually done and not only
    // refused.
    EXPECT_GT(removed, 0);
}
