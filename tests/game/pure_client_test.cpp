// The pure-client switch and its refresh.
#include <gtest/gtest.h>

#include <algorithm>

#include "box/game/pure_client.h"
#include "tests/game/game_world.h"

using namespace jxtest;
namespace game = jx::box::game;
namespace stdfs = std::filesystem;

namespace {

struct PureWorld : GameWorld {
    stdfs::path g;
    const std::string v = "1.24.0.0";
    PureWorld() {
        g = dir.path() / "games" / "cn";
        stdfs::create_directories(g);
        // Stored with a trailing "/", the same form game_folder() returns.
        state.set_game_folder(g.string() + "/");
        state.set_game_version(v);
    }
    void plugin(const std::string& rel, const std::string& bytes = "mod") { write_bytes(g / rel, bytes); }
    bool dir_at(const std::string& rel) const { return stdfs::is_directory(g / rel); }
    std::string file(const std::string& rel) const { return read_bytes(g / rel); }
    // False when the folder is missing, so a true result shows it was recreated empty rather than
    // only removed.
    bool empty_dir(const std::string& rel) const { return dir_at(rel) && stdfs::is_empty(g / rel); }
};

TEST(GamePureClient, OnThenOffKeepsThePlugins) {
    PureWorld w;
    w.plugin("res_mods/1.24.0.0/gui/a.xml", "A");
    w.plugin("mods/1.24.0.0/b.wotmod", "B");
    auto& c = w.make();

    // Turning on moves each version folder to its _bak_jxw name and leaves an empty folder in its
    // place.
    c.pure_client_clicked(true);
    EXPECT_EQ(w.view.last("pure"), "pure:1");
    EXPECT_TRUE(w.empty_dir("res_mods/1.24.0.0"));
    EXPECT_TRUE(w.empty_dir("mods/1.24.0.0"));
    EXPECT_EQ(w.file("res_mods/1.24.0.0_bak_jxw/gui/a.xml"), "A");
    EXPECT_EQ(w.file("mods/1.24.0.0_bak_jxw/b.wotmod"), "B");
    // Refreshing rereads the folders and keeps the tick set.
    c.refresh_pure_client();
    EXPECT_EQ(w.view.last("pure"), "pure:1");

    // Installed while pure: thrown away when it is turned off.
    w.plugin("res_mods/1.24.0.0/new.xml");
    c.pure_client_clicked(false);
    EXPECT_EQ(w.view.last("pure"), "pure:0");
    EXPECT_EQ(w.file("res_mods/1.24.0.0/gui/a.xml"), "A");
    EXPECT_EQ(w.file("mods/1.24.0.0/b.wotmod"), "B");
    EXPECT_FALSE(stdfs::exists(w.g / "res_mods/1.24.0.0/new.xml"));
    // Neither the backups nor the _del_jxw side folders used during the swap may remain.
    for (const char* gone : {"res_mods/1.24.0.0_bak_jxw", "mods/1.24.0.0_bak_jxw", "res_mods/1.24.0.0_del_jxw",
                             "mods/1.24.0.0_del_jxw"})
        EXPECT_FALSE(stdfs::exists(w.g / gone)) << gone;
    // A clean round trip shows no message.
    EXPECT_TRUE(w.boxes.shown().empty());
}

// res_mods has no backup while mods has one. The switch stops at res_mods, leaving mods and its
// backup untouched, and the message names res_mods.
TEST(GamePureClient, OffWithABackupMissingNeverDeletesTheCurrentFolder) {
    PureWorld w;
    w.plugin("res_mods/1.24.0.0/a.xml", "A");
    w.plugin("mods/1.24.0.0/b.wotmod", "B");
    w.plugin("mods/1.24.0.0_bak_jxw/old.wotmod", "OLD");
    w.make().pure_client_clicked(false);

    EXPECT_EQ(w.view.last("pure"), "pure:0");
    EXPECT_EQ(w.file("res_mods/1.24.0.0/a.xml"), "A");
    EXPECT_EQ(w.file("mods/1.24.0.0/b.wotmod"), "B");
    EXPECT_EQ(w.file("mods/1.24.0.0_bak_jxw/old.wotmod"), "OLD");
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].text, "目录修改失败，请打开：" + w.g.string() + "/res_mods/\r\n 目录进行手工修改！");

    // With res_mods' backup there and mods' missing: res_mods is put back,
    // mods stays as it is and is named.
    w.boxes.clear();
    w.plugin("res_mods/1.24.0.0_bak_jxw/keep.xml", "K");
    stdfs::remove_all(w.g / "mods/1.24.0.0_bak_jxw");
    // The same controller handles the second click.
    w.controller->pure_client_clicked(false);
    EXPECT_EQ(w.file("res_mods/1.24.0.0/keep.xml"), "K");
    EXPECT_EQ(w.file("mods/1.24.0.0/b.wotmod"), "B");
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].text, "目录修改失败，请打开：" + w.g.string() + "/mods/\r\n 目录进行手工修改！");
}

// Folder operations that fail on a chosen call.
game::FolderOps failing_ops(std::function<bool(const std::string& op, const stdfs::path&, const stdfs::path&)> fail) {
    game::FolderOps real = game::FolderOps::real();
    game::FolderOps ops;
    ops.rename = [=](const stdfs::path& a, const stdfs::path& b) { return !fail("rename", a, b) && real.rename(a, b); };
    ops.remove_tree = [=](const stdfs::path& a) { return !fail("remove", a, {}) && real.remove_tree(a); };
    ops.create_folder = [=](const stdfs::path& a) { return !fail("create", a, {}) && real.create_folder(a); };
    return ops;
}

TEST(GamePureClient, ARenameThatFailsHalfwayIsUndone) {
    // Turning off: the backup cannot take the folder's place, so the folder
    // comes back from its side name.
    {
        PureWorld w;
        w.plugin("res_mods/1.24.0.0/now.xml", "NOW");
        w.plugin("res_mods/1.24.0.0_bak_jxw/a.xml", "A");
        w.plugin("mods/1.24.0.0_bak_jxw/b.wotmod", "B");
        stdfs::create_directories(w.g / "mods/1.24.0.0");
        auto s = w.services();
        // Only the rename out of the backup name fails, so the live folder, already moved aside to
        // _del_jxw, must be renamed back.
        s.folder_ops = failing_ops([](const std::string& op, const stdfs::path& from, const stdfs::path&) {
            return op == "rename" && from.filename() == "1.24.0.0_bak_jxw";
        });
        w.make(s).pure_client_clicked(false);
        EXPECT_EQ(w.file("res_mods/1.24.0.0/now.xml"), "NOW");
        EXPECT_EQ(w.file("res_mods/1.24.0.0_bak_jxw/a.xml"), "A");
        // The side name is gone once the undo is done.
        EXPECT_FALSE(stdfs::exists(w.g / "res_mods/1.24.0.0_del_jxw"));
        EXPECT_EQ(w.view.last("pure"), "pure:0");
        ASSERT_EQ(w.boxes.shown().size(), 1u);
        EXPECT_NE(w.boxes.shown()[0].text.find("/res_mods/"), std::string::npos);
    }
    // Turning on: the folder was set aside but no empty one can take its
    // place, so the folder goes back.
    {
        PureWorld w;
        w.plugin("res_mods/1.24.0.0/a.xml", "A");
        w.plugin("mods/1.24.0.0/b.wotmod", "B");
        auto s = w.services();
        // Every create fails, so after res_mods is renamed to its backup no empty folder can take
        // its place, and that rename is reversed.
        s.folder_ops = failing_ops([](const std::string& op, const stdfs::path&, const stdfs::path&) {
            return op == "create";
        });
        w.make(s).pure_client_clicked(true);
        EXPECT_EQ(w.file("res_mods/1.24.0.0/a.xml"), "A");
        EXPECT_FALSE(stdfs::exists(w.g / "res_mods/1.24.0.0_bak_jxw"));
        // mods is never touched once res_mods has failed.
        EXPECT_EQ(w.file("mods/1.24.0.0/b.wotmod"), "B");
        EXPECT_EQ(w.view.last("pure"), "pure:0");
        ASSERT_EQ(w.boxes.shown().size(), 1u);
    }
    // A side folder left by a run cut short is cleared before it is used.
    {
        PureWorld w;
        // A leftover _del_jxw with a file in it, as a cut-short run would leave.
        w.plugin("res_mods/1.24.0.0_del_jxw/stale.xml");
        w.plugin("res_mods/1.24.0.0_bak_jxw/a.xml", "A");
        w.plugin("mods/1.24.0.0_bak_jxw/b.wotmod", "B");
        stdfs::create_directories(w.g / "res_mods/1.24.0.0");
        stdfs::create_directories(w.g / "mods/1.24.0.0");
        w.make().pure_client_clicked(false);
        EXPECT_EQ(w.file("res_mods/1.24.0.0/a.xml"), "A");
        EXPECT_EQ(w.file("mods/1.24.0.0/b.wotmod"), "B");
        EXPECT_FALSE(stdfs::exists(w.g / "res_mods/1.24.0.0_del_jxw"));
        // Clearing the stale side folder does not count as a failure.
        EXPECT_TRUE(w.boxes.shown().empty());
    }
}

struct HalfCase {
    const char* label;
    std::function<void(PureWorld&)> prepare;  // what keeps mods' folder from moving
    bool failing_rename;                      // its rename fails through the folder operations
};
// Lets gtest print the label instead of the raw bytes of the case.
void PrintTo(const HalfCase& c, std::ostream* os) { *os << c.label; }

class GamePureClientHalfway : public ::testing::TestWithParam<HalfCase> {};

// When the second folder cannot be set aside, the first one comes back: the
// box stays cleared, the message names the folder that failed, and a second
// click meets the same state again.
TEST_P(GamePureClientHalfway, OnWhenModsCannotMovePutsResModsBack) {
    PureWorld w;
    // The folder is spelled Res_Mods, and the test expects it to be found and kept under that
    // spelling.
    w.plugin("Res_Mods/1.24.0.0/a.xml", "A");
    GetParam().prepare(w);
    auto s = w.services();
    if (GetParam().failing_rename)
        s.folder_ops = failing_ops([](const std::string& op, const stdfs::path& from, const stdfs::path&) {
            return op == "rename" && from.filename() == "1.24.0.0" && from.parent_path().filename() == "mods";
        });
    auto& c = w.make(s);
    const std::string want = "目录修改失败，请打开：" + w.g.string() + "/mods/\r\n将1.24.0.0更改为1.24.0.0_bak_jxw即可";

    // The undo restores the state from before the click, so the second click fails the same way
    // and shows exactly one fresh message.
    for (int click = 1; click <= 2; ++click) {
        SCOPED_TRACE(click);
        w.boxes.clear();
        c.pure_client_clicked(true);
        EXPECT_EQ(w.view.last("pure"), "pure:0");
        EXPECT_EQ(w.file("Res_Mods/1.24.0.0/a.xml"), "A");
        EXPECT_FALSE(stdfs::exists(w.g / "Res_Mods/1.24.0.0_bak_jxw"));
        ASSERT_EQ(w.boxes.shown().size(), 1u);
        EXPECT_EQ(w.boxes.shown()[0].title, "目录修改失败：");
        EXPECT_EQ(w.boxes.shown()[0].kind, jx::msg::kInformation);
        EXPECT_EQ(w.boxes.shown()[0].text, want);
        c.refresh_pure_client();
        EXPECT_EQ(w.view.last("pure"), "pure:0");
    }
    // A plug-in installed now goes where the game reads it, beside the old ones.
    EXPECT_EQ(w.state.res_mods_root(), w.g / "Res_Mods/1.24.0.0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GamePureClientHalfway,
    ::testing::Values(HalfCase{"mods_folder_missing", [](PureWorld&) {}, false},
                      HalfCase{"mods_rename_fails",
                               [](PureWorld& w) { w.plugin("mods/1.24.0.0/b.wotmod", "B"); }, true},
                      // A file holds the backup's name: the rename is refused.
                      HalfCase{"mods_backup_name_taken",
                               [](PureWorld& w) {
                                   w.plugin("mods/1.24.0.0/b.wotmod", "B");
                                   w.plugin("mods/1.24.0.0_bak_jxw", "file");
                               },
                               false}),
    [](const auto& info) { return std::string(info.param.label); });

// folder and version say whether each is kept in state, to_pure is the click, and text is the
// expected message.
struct RefusalCase {
    const char* label;
    bool folder;
    bool version;
    bool to_pure;
    const char* text;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.label; }

class GamePureClientRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Without a game folder or version nothing is moved, and the message says
// what is missing rather than naming a folder it does not know.
TEST_P(GamePureClientRefusal, NothingIsMovedAndTheMessageSaysWhatIsMissing) {
    const RefusalCase& p = GetParam();
    PureWorld w;
    // An empty string clears the value in state.
    if (!p.folder) w.state.set_game_folder("");
    if (!p.version) w.state.set_game_version("");
    // A file at the res_mods root and an old backup, both of which must stay where they are.
    w.plugin("res_mods/x.xml");
    w.plugin("res_mods/1.24.0.0_bak_jxw/y.xml");
    w.make().pure_client_clicked(p.to_pure);
    EXPECT_TRUE(w.dir_at("res_mods"));
    // res_mods itself must not be set aside under a backup name.
    EXPECT_FALSE(stdfs::exists(w.g / "res_mods_bak_jxw"));
    EXPECT_TRUE(w.dir_at("res_mods/1.24.0.0_bak_jxw"));
    EXPECT_EQ(w.view.last("pure"), "pure:0");
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].title, "目录修改失败：");
    EXPECT_EQ(w.boxes.shown()[0].text, p.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GamePureClientRefusal,
    ::testing::Values(RefusalCase{"no_version_on", true, false, true, "无法从服务器获取游戏版本号！"},
                      RefusalCase{"no_version_off", true, false, false, "无法从服务器获取游戏版本号！"},
                      RefusalCase{"no_folder_on", false, true, true, "未设置游戏的目录或目录错误,请设置游戏目录！"},
                      RefusalCase{"no_folder_off", false, true, false, "未设置游戏的目录或目录错误,请设置游戏目录！"},
                      RefusalCase{"neither", false, false, true, "未设置游戏的目录或目录错误,请设置游戏目录！"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace

// Calls switch_pure_client directly, which returns whether the tick is set and the failure text.
TEST(GamePureClient, AModFolderThatIsALinkOutIsNeverRenamedOrEmptiedThrough) {
    // Another user of a shared game folder made res_mods (then mods) a link
    // to a folder of theirs holding the very names the switch renames.
    for (const std::string linked : {"res_mods", "mods"}) {
        SCOPED_TRACE(linked);
        PureWorld w;
        const stdfs::path outside = w.dir.path() / "outside";
        write_bytes(outside / "1.24.0.0/a.xml", "outside A");
        write_bytes(outside / "1.24.0.0_bak_jxw/b.xml", "outside B");
        // Sorted so that comparing the lists before and after ignores directory iteration order.
        const auto outside_names = [&] {
            std::vector<std::string> names;
            for (const auto& e : stdfs::recursive_directory_iterator(outside))
                names.push_back(e.path().lexically_relative(outside).generic_string());
            std::sort(names.begin(), names.end());
            return names;
        };
        const auto before = outside_names();
        w.plugin("res_mods/1.24.0.0/gui/a.xml", "A");
        w.plugin("res_mods/1.24.0.0_bak_jxw/k.xml", "K");
        w.plugin("mods/1.24.0.0/b.wotmod", "B");
        w.plugin("mods/1.24.0.0_bak_jxw/k.wotmod", "K");
        // The real folder is replaced by a directory link to the outside folder, which holds the
        // same version and backup names.
        stdfs::remove_all(w.g / linked);
        stdfs::create_directory_symlink(outside, w.g / linked);
        // Both directions must refuse, and the message must name the linked folder.
        for (const bool to_pure : {false, true}) {
            SCOPED_TRACE(to_pure);
            const auto r = game::switch_pure_client(to_pure, w.g, w.v);
            EXPECT_FALSE(r.ticked);
            EXPECT_NE(r.failure_text.find("/" + linked + "/"), std::string::npos) << r.failure_text;
            EXPECT_EQ(read_bytes(outside / "1.24.0.0/a.xml"), "outside A");
            EXPECT_EQ(read_bytes(outside / "1.24.0.0_bak_jxw/b.xml"), "outside B");
            // No file or folder outside was added, removed or renamed.
            EXPECT_EQ(outside_names(), before);
        }
    }
}
