// resolve_region and the region change: the Asian offer, the version from the
// site, an unreachable site, unknown region texts, the game-running question
// and two quick changes.
#include <gtest/gtest.h>

#include <condition_variable>

#include "box/game/game_folder.h"
#include "common/fs/files.h"
#include "tests/game/game_world.h"

using namespace jxtest;
namespace game = jx::box::game;

namespace {

struct OfferCase {
    const char* name;
    const char* stored_region;
};

class GameAsianOffer : public ::testing::TestWithParam<OfferCase> {};

// Each case stores a different region text (asia, china or none) and the same bogus Asian version
// 9.9, then leaves the site's Asian key empty. Whatever was stored, the region must end as china,
// the combo box must be disabled on item 0 with the Chinese layout, and the version must be the
// one the world serves for China rather than the stored Asian 9.9.
TEST_P(GameAsianOffer, NoAsianVersionOnTheSiteMakesTheRegionChina) {
    GameWorld w;
    w.site_values["version/wotasia"] = "";
    jx::write_setting("worldoftanks", "server", GetParam().stored_region);
    jx::write_setting("亚服", "游戏版本", "9.9");
    w.make().resolve_region();

    EXPECT_EQ(setting("worldoftanks", "server"), "china");
    EXPECT_TRUE(w.view.made("disable_region_choice"));
    EXPECT_EQ(w.view.last("select_region_item"), "select_region_item:0");
    EXPECT_EQ(w.view.last("layout"), "layout:china");
    EXPECT_EQ(w.state.game_version(), "1.24.0.0");
    EXPECT_EQ(w.state.download_folder(), w.program() / "JXW");
}

// The name lambda turns each case's name into the test's suffix, so a failure reads as
// Regions/GameAsianOffer.NoAsianVersionOnTheSiteMakesTheRegionChina/empty rather than a bare
// index.
INSTANTIATE_TEST_SUITE_P(Regions, GameAsianOffer,
                         ::testing::Values(OfferCase{"asia", "asia"}, OfferCase{"china", "china"},
                                           OfferCase{"empty", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unreachable site says nothing about the Asian offer: an Asian player
// keeps the region, the combo box stays usable and no stored version changes.
TEST(GameResolveRegion, AnUnreachableSiteRewritesNoRegionAndNoVersion) {
    // The world gets an Asian game folder whose launcher is wgc_api.exe, plus different stored
    // versions for the Asian and Chinese sections, so any rewrite of either section would show.
    GameWorld w;
    const std::string asia = w.game_folder("asia", {"WorldOfTanks.exe", "wgc_api.exe"});
    jx::write_setting("worldoftanks", "server", "asia");
    jx::write_setting("亚服", "游戏路径", asia);
    jx::write_setting("亚服", "游戏版本", "1.24.0.1");
    jx::write_setting("游戏", "游戏版本", "1.24.0.0");
    // Both lines are needed: with no site values and reachable false, the resolution cannot tell
    // an empty Asian key from a site that is down.
    w.site_values.clear();
    w.reachable = false;
    w.make().resolve_region();

    EXPECT_EQ(setting("worldoftanks", "server"), "asia");
    EXPECT_FALSE(w.view.made("disable_region_choice"));
    // Item 0 is China; it must never have been selected, even for a moment, on the way to keeping
    // item 1 (Asia).
    EXPECT_FALSE(w.view.made("select_region_item:0"));
    EXPECT_EQ(w.view.last("select_region_item"), "select_region_item:1");
    EXPECT_EQ(setting("亚服", "游戏版本"), "1.24.0.1");
    EXPECT_EQ(setting("游戏", "游戏版本"), "1.24.0.0");
    EXPECT_EQ(w.state.download_folder(), w.program() / "JXW-Asia");
    // Exactly one text is shown, the failure to get the version; no region question or other box
    // comes with it.
    ASSERT_EQ(w.shown_texts(), std::vector<std::string>{"无法从服务器获取游戏版本号！"});
    EXPECT_EQ(w.view.last("catalogue"), "catalogue:0");
}

// region is the stored server text, section is the settings section read for that region, and key
// is the site value asked for it. The cases pair china with 游戏 and version/wotbbh, and asia with
// 亚服 and version/wotasia.
struct MalformedCase {
    const char* name;
    const char* region;
    const char* section;
    const char* key;
    const char* bad;
};
// Googletest calls this overload to print a parameter in failure messages; printing only the name
// keeps the raw struct bytes out of the output.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class GameMalformedVersion : public ::testing::TestWithParam<MalformedCase> {};

// A site version that is not one plain folder name is no answer: the stored
// good version stays, and so do the mod roots named after it.
TEST_P(GameMalformedVersion, KeepsTheStoredGoodVersion) {
    const MalformedCase& p = GetParam();
    GameWorld w;
    const std::string folder = w.game_folder("g", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("worldoftanks", "server", p.region);
    jx::write_setting(p.section, "游戏路径", folder);
    jx::write_setting(p.section, "游戏版本", "1.20.0.0");
    w.site_values[p.key] = p.bad;
    w.make().resolve_region();

    EXPECT_EQ(setting(p.section, "游戏版本"), "1.20.0.0");
    EXPECT_EQ(w.state.game_version(), "1.20.0.0");
    EXPECT_EQ(w.state.res_mods_root(), w.dir.path() / "games/g/res_mods/1.20.0.0");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：1.20.0.0+balloon");
    // A rejected version must not move the region either; for the asia case a fall back to china
    // would fail here.
    EXPECT_EQ(setting("worldoftanks", "server"), p.region);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, GameMalformedVersion,
    ::testing::Values(MalformedCase{"parent_path", "china", "游戏", "version/wotbbh", "../../evil"},
                      MalformedCase{"two_parts", "china", "游戏", "version/wotbbh", "1.0/x"},
                      MalformedCase{"dot_dot", "china", "游戏", "version/wotbbh", ".."},
                      MalformedCase{"backslash", "china", "游戏", "version/wotbbh", "a\\b"},
                      MalformedCase{"asia_parent_path", "asia", "亚服", "version/wotasia", "../x"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no settings at all and the default site values, the region is settled as china without
// disabling the choice, the catalogue button is enabled (catalogue:1) and the Chinese download
// folder JXW is created on disk.
TEST(GameResolveRegion, EmptyRegionBecomesChinaAndAsiaOfferStaysOpen) {
    GameWorld w;
    w.make().resolve_region();
    EXPECT_EQ(setting("worldoftanks", "server"), "china");
    EXPECT_FALSE(w.view.made("disable_region_choice"));
    EXPECT_TRUE(w.view.made("plugin_version:插件版本：1.24.0.0+balloon"));
    EXPECT_EQ(w.view.last("catalogue"), "catalogue:1");
    EXPECT_TRUE(std::filesystem::is_directory(w.program() / "JXW"));
}

// The stored 1.0 must give way to the site's 1.1 in the settings, in the state and in both mod
// roots, with the folder kept as stored.
TEST(GameResolveRegion, StoredVersionIsReplacedByTheSitesAndModRootsFollow) {
    GameWorld w;
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "游戏路径", folder);
    jx::write_setting("游戏", "游戏版本", "1.0");
    w.site_values["version/wotbbh"] = "1.1";
    // The mod folders exist under another letter case: they are found as they are.
    std::filesystem::create_directories(w.dir.path() / "games/cn/RES_MODS/1.1");
    w.make().resolve_region();

    EXPECT_EQ(setting("游戏", "游戏版本"), "1.1");
    EXPECT_EQ(w.state.game_version(), "1.1");
    EXPECT_EQ(w.state.game_folder().string(), folder);
    EXPECT_EQ(w.state.res_mods_root(), w.dir.path() / "games/cn/RES_MODS/1.1");
    // No mods folder exists in any case, so this root is built in lower case, while the res_mods
    // root above takes the existing upper-case folder.
    EXPECT_EQ(w.state.mods_root(), w.dir.path() / "games/cn/mods/1.1");
    EXPECT_TRUE(w.view.made("show_game_folder:" + folder));
    // The folder holds WoTLauncher.exe, so the start button is enabled (start:1), the home page is
    // shown and the error line is cleared (folder_error:0), all without any box.
    EXPECT_TRUE(w.view.made("start:1"));
    EXPECT_TRUE(w.view.made("page:home"));
    EXPECT_EQ(w.view.last("folder_error"), "folder_error:0");
    EXPECT_TRUE(w.view.made("plugin_version:插件版本：1.1+balloon"));
    EXPECT_TRUE(w.boxes.shown().empty());
    // The registry's folder is made by the pure-client refresh.
    EXPECT_TRUE(std::filesystem::is_directory(w.dir.path() / "games/cn/res_jxw"));
}

// Unlike the reachable-but-empty case below, a site that cannot be reached at first start shows
// one warning box with its own text and title; the version stays empty and the catalogue is
// disabled.
TEST(GameResolveRegion, SiteUnreachableAtFirstStartWarnsAndDisablesTheCatalogue) {
    GameWorld w;
    w.reachable = false;
    w.site_values.clear();
    w.make().resolve_region();

    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].kind, jx::msg::kWarning);
    EXPECT_EQ(w.boxes.shown()[0].text, "无法从服务器获取游戏版本号！");
    EXPECT_EQ(w.boxes.shown()[0].title, "版本号获取失败：");
    EXPECT_EQ(w.view.last("catalogue"), "catalogue:0");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：获取失败！");
    EXPECT_EQ(w.state.game_version(), "");
    // The branch ended before the folder check.
    EXPECT_FALSE(w.view.made("page:home"));
    EXPECT_FALSE(w.view.made("page:settings"));
}

TEST(GameResolveRegion, SiteReachableWithAnEmptyKeyStoresTheEmptyVersion) {
    GameWorld w;
    jx::write_setting("游戏", "游戏版本", "1.0");
    w.site_values["version/wotbbh"] = "";
    w.make().resolve_region();
    EXPECT_EQ(setting("游戏", "游戏版本"), "");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：获取失败！");
    EXPECT_EQ(w.view.last("catalogue"), "catalogue:0");
    EXPECT_TRUE(w.boxes.shown().empty());
}

// Unlike the parameterized test above, no good version is stored here, so a rejected site answer
// leaves the version empty and the res_mods root an empty path. Each value gets a fresh world, and
// the streamed bad text labels which one failed.
TEST(GameResolveRegion, AVersionThatIsNotOnePlainFolderNameCountsAsMissing) {
    for (const char* bad : {"../../evil", "1.0/x", "..", "a\\b"}) {
        GameWorld w;
        w.site_values["version/wotbbh"] = bad;
        w.make().resolve_region();
        EXPECT_EQ(w.state.game_version(), "") << bad;
        EXPECT_EQ(w.state.res_mods_root(), std::filesystem::path()) << bad;
        EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：获取失败！") << bad;
    }
}

// "europe" is neither china nor asia, so the stored region is left as it is, no combo item is
// selected, no folder is shown or set, no version is taken, and the label reports failure even
// though a game folder is stored.
TEST(GameResolveRegion, UnknownRegionTextRunsNoBranch) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "europe");
    jx::write_setting("游戏", "游戏路径", w.game_folder("cn", {"WorldOfTanks.exe"}));
    w.make().resolve_region();

    EXPECT_EQ(setting("worldoftanks", "server"), "europe");
    EXPECT_FALSE(w.view.made("select_region_item:0"));
    EXPECT_FALSE(w.view.made("select_region_item:1"));
    EXPECT_EQ(w.view.last("show_game_folder"), "");
    EXPECT_EQ(w.state.game_folder(), std::filesystem::path());
    EXPECT_EQ(w.state.game_version(), "");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：获取失败！");
}

// region_selected takes the combo index: 1 chooses Asia and 0 chooses China, as the server setting
// checked after each call shows.
TEST(GameResolveRegion, SwitchingToAsiaWithTheSiteDownShowsNoChineseVersion) {
    GameWorld w;
    auto& c = w.make();
    c.resolve_region();
    ASSERT_EQ(w.state.game_version(), "1.24.0.0");
    // The document still names the Asian version, but the site's check fails.
    {
        // reachable is changed only under the world's mutex, so that any worker reading it is
        // ordered against the change.
        std::lock_guard lock(w.mutex);
        w.reachable = false;
    }
    // Clearing the view's record makes the last() checks below see only what the switch to Asia
    // produced.
    w.view.clear();
    c.region_selected(1);
    EXPECT_EQ(setting("worldoftanks", "server"), "asia");
    // The Chinese version would send the Asian plug-ins into the wrong folder.
    EXPECT_EQ(w.state.game_version(), "");
    EXPECT_EQ(w.state.download_folder(), w.program() / "JXW-Asia");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：获取失败！");
    EXPECT_EQ(w.view.last("catalogue"), "catalogue:0");
    // The same region keeps its version when the site is down.
    {
        std::lock_guard lock(w.mutex);
        w.reachable = true;
    }
    // Back to China with the site up, the Chinese version is taken again; this sets up the
    // same-region case that follows.
    c.region_selected(0);
    ASSERT_EQ(w.state.game_version(), "1.24.0.0");
    {
        std::lock_guard lock(w.mutex);
        w.reachable = false;
        w.site_values["version/wotbbh"] = "";
    }
    c.resolve_region();
    EXPECT_EQ(w.state.game_version(), "1.24.0.0");
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：1.24.0.0+balloon");
}

// One answer to the game-running question: whether the game is running, the answer scripted for
// the box, and how many times the game must be ended (1 only for a Yes while it runs).
struct RunningCase {
    const char* name;
    bool running;
    jx::MsgAnswer answer;
    int ended;
};

class GameRunningQuestion : public ::testing::TestWithParam<RunningCase> {};

TEST_P(GameRunningQuestion, AskedAtResolutionAndEndsTheGameOnYes) {
    const RunningCase& p = GetParam();
    GameWorld w;
    jx::write_setting("游戏", "游戏路径", w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"}));
    w.game_running = p.running;
    // The answer is queued for the next box; in the not_running case no box is asked, so it is
    // never taken.
    w.boxes.push_answer(p.answer);
    w.make().resolve_region();

    const auto texts = w.shown_texts();
    if (p.running) {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "检测到游戏正在运行，安装插件将会失败，是否结束游戏？");
        EXPECT_EQ(w.boxes.shown()[0].title, "游戏正在运行提示：");
        // The kind of box is checked as the exact number the resolution passes.
        EXPECT_EQ(w.boxes.shown()[0].kind, 36);
    } else {
        EXPECT_TRUE(texts.empty());
    }
    EXPECT_EQ(w.end_calls, p.ended);
}

INSTANTIATE_TEST_SUITE_P(Answers, GameRunningQuestion,
                         ::testing::Values(RunningCase{"yes", true, jx::MsgAnswer::Yes, 1},
                                           RunningCase{"no", true, jx::MsgAnswer::No, 0},
                                           RunningCase{"not_running", false, jx::MsgAnswer::Yes, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The workers run on threads here, so the two choices can finish in either order; five rounds,
// each with a fresh world, give the race several chances to show. After join, every value must be
// China's, the region chosen last.
TEST(GameRegionChange, TwoQuickChangesEndWithTheRegionChosenLast) {
    for (int round = 0; round < 5; ++round) {
        GameWorld w;
        w.threaded_workers = true;
        const std::string cn = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
        const std::string asia = w.game_folder("asia", {"WorldOfTanks.exe", "wgc_api.exe"});
        jx::write_setting("游戏", "游戏路径", cn);
        jx::write_setting("亚服", "游戏路径", asia);
        auto& c = w.make();
        c.region_selected(1);
        c.region_selected(0);
        // join waits until both workers have finished, so the checks below see the final state and
        // not a resolution still running.
        w.join();

        EXPECT_EQ(setting("worldoftanks", "server"), "china");
        EXPECT_EQ(w.state.game_folder().string(), cn);
        EXPECT_EQ(w.state.game_version(), "1.24.0.0");
        EXPECT_EQ(w.state.download_folder(), w.program() / "JXW");
        EXPECT_EQ(w.view.last("select_region_item"), "select_region_item:0");
        EXPECT_EQ(w.view.last("show_game_folder"), "show_game_folder:" + cn);
        EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：1.24.0.0+balloon");
    }
}

// A gate inside the site check holds the Asian resolution until China has been chosen again, which
// makes the overtaking certain instead of leaving it to a race as the test above does.
TEST(GameRegionChange, AResolutionOvertakenByANewerChoiceChangesNothingMore) {
    GameWorld w;
    w.threaded_workers = true;
    const std::string cn = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("游戏", "游戏路径", cn);
    jx::write_setting("游戏", "游戏版本", "1.24.0.0");
    // The Asian resolution waits in the site check until the player has
    // chosen China again.
    std::mutex gate_mutex;
    std::condition_variable gate;
    bool asia_waiting = false, open = false;
    auto s = w.services();
    // Every call of the site check marks that it is waiting, wakes the test thread and blocks
    // until open is set. The Asian worker is the first to call it, because China is chosen only
    // after this wait has been seen.
    s.site_reachable = [&] {
        std::unique_lock lock(gate_mutex);
        asia_waiting = true;
        gate.notify_all();
        gate.wait(lock, [&] { return open; });
        return true;
    };
    auto& c = w.make(s);
    c.region_selected(1);
    {
        std::unique_lock lock(gate_mutex);
        // Waiting for asia_waiting ensures the Asian resolution is inside the site check before
        // China is chosen.
        gate.wait(lock, [&] { return asia_waiting; });
    }
    c.region_selected(0);
    {
        std::lock_guard lock(gate_mutex);
        // open is set under the gate's mutex before notify_all, so a waiter cannot miss the change
        // between its test of the predicate and its sleep.
        open = true;
    }
    gate.notify_all();
    w.join();

    EXPECT_EQ(setting("worldoftanks", "server"), "china");
    // The overtaken resolution stored no version and set no values.
    EXPECT_EQ(setting("亚服", "游戏版本"), "");
    EXPECT_EQ(w.state.game_folder().string(), cn);
    EXPECT_EQ(w.state.download_folder(), w.program() / "JXW");
    EXPECT_FALSE(std::filesystem::exists(w.program() / "JXW-Asia"));
    EXPECT_EQ(w.view.last("select_region_item"), "select_region_item:0");
    EXPECT_EQ(w.view.last("show_game_folder"), "show_game_folder:" + cn);
    EXPECT_EQ(w.view.last("plugin_version"), "plugin_version:插件版本：1.24.0.0+balloon");
    EXPECT_EQ(w.view.last("layout"), "layout:china");
}

// The site check, which runs in the middle of resolve_region, applies a new game folder; the
// resolution must finish with the site's version while leaving the new folder in the setting, the
// state and the view.
TEST(GameRegionChange, AFolderSetWhileTheSiteIsAskedIsNotUndoneByTheResolution) {
    GameWorld w;
    const std::string old_folder = w.game_folder("old", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    const std::string new_folder = w.game_folder("new", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "游戏路径", old_folder);
    jx::write_setting("游戏", "游戏版本", "1.0");
    w.site_values["version/wotbbh"] = "1.1";
    // The player picks another folder while the resolution waits for the site.
    game::GameController* controller = nullptr;
    auto s = w.services();
    s.site_reachable = [&] {
        controller->apply_game_folder(new_folder);
        return true;
    };
    controller = &w.make(s);
    controller->resolve_region();

    EXPECT_EQ(setting("游戏", "游戏路径"), new_folder);
    EXPECT_EQ(w.state.game_folder().string(), new_folder);
    EXPECT_EQ(w.state.game_version(), "1.1");
    EXPECT_EQ(w.view.last("show_game_folder"), "show_game_folder:" + new_folder);
}

// The Asian launcher is named here in upper case and is still found, so the start button is
// enabled; the Asian version goes only into the 亚服 section while 游戏 keeps its 1.24.0.0.
TEST(GameRegionChange, AsiaUsesItsOwnSectionAndLauncher) {
    GameWorld w;
    const std::string asia = w.game_folder("asia", {"WorldOfTanks.exe", "WGC_API.EXE"});
    jx::write_setting("亚服", "游戏路径", asia);
    jx::write_setting("游戏", "游戏版本", "1.24.0.0");
    w.make().region_selected(1);

    EXPECT_EQ(setting("worldoftanks", "server"), "asia");
    EXPECT_EQ(setting("亚服", "游戏版本"), "1.24.0.1");
    EXPECT_EQ(setting("游戏", "游戏版本"), "1.24.0.0");
    EXPECT_EQ(w.state.game_version(), "1.24.0.1");
    EXPECT_TRUE(w.view.made("layout:asia"));
    EXPECT_EQ(w.view.last("select_region_item"), "select_region_item:1");
    // The launcher test disables, the Asian launcher enables.
    EXPECT_EQ(w.view.last("start"), "start:1");
    EXPECT_TRUE(std::filesystem::is_directory(w.program() / "JXW-Asia"));
}

}  // namespace
