// The game folder: folder_has_game, the folder checks at resolution, the
// folder from the automatic search and from the file dialog.
#include <gtest/gtest.h>

#include "box/game/game_folder.h"
#include "tests/game/game_world.h"

using namespace jxtest;
namespace game = jx::box::game;

namespace {

TEST(GameFolderHasGame, AddsTheSeparatorAndMatchesWithoutCase) {
    GameWorld w;
    std::string folder = w.game_folder("a", {"worldoftanks.EXE"});
    folder.pop_back();
    EXPECT_TRUE(game::folder_has_game(folder));
    EXPECT_EQ(folder.back(), '/');
    std::string without = w.game_folder("b", {"WoTLauncher.exe"});
    EXPECT_FALSE(game::folder_has_game(without));
    std::string empty;
    EXPECT_FALSE(game::folder_has_game(empty));
    EXPECT_EQ(empty, "");
}

// ---- Folder checks at resolution ----------------------------------------------

TEST(GameFolderCheck, ChineseFolderWithoutTheGameStartsTheSearchOnTheSettingsPage) {
    GameWorld w;
    jx::write_setting("游戏", "游戏路径", w.game_folder("cn", {"WoTLauncher.exe"}));
    w.make().resolve_region();
    EXPECT_EQ(w.auto_finds, 1);
    EXPECT_TRUE(w.view.made("page:settings"));
    EXPECT_EQ(w.view.last("folder_error"), "folder_error:1");
    EXPECT_FALSE(w.view.made("page:home"));
    EXPECT_FALSE(w.view.made("hide_auto_find"));
    EXPECT_TRUE(w.boxes.shown().empty());
}

TEST(GameFolderCheck, AsianFolderIsAcceptedWithoutTheGameAndAMissingOneAsksForAFolder) {
    {
        GameWorld w;
        jx::write_setting("worldoftanks", "server", "asia");
        jx::write_setting("亚服", "游戏路径", w.game_folder("empty", {}));
        w.make().resolve_region();
        EXPECT_TRUE(w.view.made("page:home"));
        EXPECT_EQ(w.view.last("folder_error"), "folder_error:0");
        EXPECT_TRUE(w.boxes.shown().empty());
    }
    {
        GameWorld w;
        jx::write_setting("worldoftanks", "server", "asia");
        jx::write_setting("亚服", "游戏路径", (w.dir.path() / "gone").string() + "/");
        w.make().resolve_region();
        EXPECT_TRUE(w.view.made("page:settings"));
        EXPECT_TRUE(w.view.made("hide_auto_find"));
        EXPECT_EQ(w.view.last("folder_error"), "folder_error:1");
        ASSERT_EQ(w.boxes.shown().size(), 1u);
        EXPECT_EQ(w.boxes.shown()[0].text, "请手动设置游戏目录！");
        EXPECT_EQ(w.boxes.shown()[0].title, "游戏路径不存在提示：");
        EXPECT_EQ(w.boxes.shown()[0].kind, jx::msg::kInformation);
        EXPECT_EQ(w.auto_finds, 0);
    }
}

// ---- apply_game_folder and the file dialog --------------------------------------

struct ApplyCase {
    const char* name;
    const char* region;
    std::vector<std::string> files;
    bool stored;
    const char* message;   // "" for none
    const char* last_start;  // the start button afterwards
};

class GameApplyFolder : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(GameApplyFolder, ChecksTheFolderAgainstTheRegion) {
    const ApplyCase& p = GetParam();
    GameWorld w;
    jx::write_setting("worldoftanks", "server", p.region);
    std::string folder = w.game_folder("g", p.files);
    folder.pop_back();  // handed over without its final separator
    const char* section = std::string(p.region) == "china" ? "游戏" : "亚服";
    w.make().apply_game_folder(folder);

    EXPECT_EQ(setting(section, "游戏路径"), p.stored ? folder + "/" : "");
    EXPECT_EQ(w.state.game_folder().string(), p.stored ? folder + "/" : "");
    const auto texts = w.shown_texts();
    if (*p.message) {
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], p.message);
        EXPECT_EQ(w.boxes.shown()[0].title, "信息：");
        EXPECT_EQ(w.boxes.shown()[0].kind, jx::msg::kInformation);
    } else {
        EXPECT_TRUE(texts.empty());
        EXPECT_TRUE(w.view.made("show_game_folder:" + folder + "/"));
        EXPECT_EQ(w.view.last("folder_error"), "folder_error:0");
    }
    EXPECT_EQ(w.view.last("start"), p.last_start);
    EXPECT_EQ(w.view.last("page"), "page:settings");
}

INSTANTIATE_TEST_SUITE_P(
    Regions, GameApplyFolder,
    ::testing::Values(
        ApplyCase{"china_without_launcher", "china", {"WorldOfTanks.exe"}, false,
                  "这不是有效的国服游戏目录！请重新设置目录！", "start:0"},
        ApplyCase{"china_with_launcher", "china", {"WorldOfTanks.exe", "wotlauncher.exe"}, true, "", "start:1"},
        ApplyCase{"asia_with_chinese_launcher", "asia", {"WorldOfTanks.exe", "WoTLauncher.exe", "wgc_api.exe"},
                  false, "这个可能不是外服！请重新设置目录！", "start:0"},
        ApplyCase{"asia_with_wgc", "asia", {"WorldOfTanks.exe", "wgc_api.exe"}, true, "", "start:1"},
        ApplyCase{"asia_without_wgc", "asia", {"WorldOfTanks.exe"}, true, "", "start:0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GameFileDialog, CancelShowsTheSettingsPageAndAFileWithoutTheGameIsRefused) {
    GameWorld w;
    auto& c = w.make();
    c.game_file_chosen(std::nullopt);
    EXPECT_EQ(w.view.calls(), std::vector<std::string>{"page:settings"});
    EXPECT_TRUE(w.boxes.shown().empty());

    w.view.clear();
    const std::string folder = w.game_folder("nogame", {"WoTLauncher.exe", "other.exe"});
    c.game_file_chosen(std::filesystem::path(folder + "other.exe"));
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].kind, jx::msg::kPlain);
    EXPECT_EQ(w.boxes.shown()[0].text, "请选择游戏 World_of_Tanks 文件夹下的主程序 WorldOfTanks.exe !");
    EXPECT_EQ(w.boxes.shown()[0].title, "信息：");
    EXPECT_TRUE(w.view.calls().empty());
}

TEST(GameFileDialog, ARefusedAsianFolderLeavesTheStartButtonAsTheLauncherTestSetIt) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "asia");
    const std::string folder = w.game_folder("both", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    w.make().game_file_chosen(std::filesystem::path(folder + "WorldOfTanks.exe"));
    EXPECT_EQ(w.shown_texts(), std::vector<std::string>{"这个可能不是外服！请重新设置目录！"});
    EXPECT_EQ(w.view.last("start"), "start:1");
    EXPECT_EQ(setting("亚服", "游戏路径"), "");
}

TEST(GameFileDialog, AChosenChineseFolderIsStoredShownAndEnablesTheEffectSwitches) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    int effect_switches = 0;
    auto s = w.services();
    s.enable_effect_switches = [&] { ++effect_switches; };
    w.make(s).game_file_chosen(std::filesystem::path(folder + "WorldOfTanks.exe"));
    EXPECT_EQ(setting("游戏", "游戏路径"), folder);
    EXPECT_EQ(w.state.game_folder().string(), folder);
    EXPECT_EQ(effect_switches, 1);
    EXPECT_TRUE(w.view.made("show_game_folder:" + folder));
    EXPECT_EQ(w.view.last("folder_error"), "folder_error:0");
    EXPECT_EQ(w.view.last("start"), "start:1");
    EXPECT_EQ(w.view.last("pure"), "pure:0");
    EXPECT_EQ(w.view.calls().back(), "page:settings");
}

TEST(GameAutoFind, TheSearchAppliesTheFolderThePlayerAccepts) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    const std::string folder = w.game_folder("found", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    auto s = w.services();
    s.auto_find = [folder](const std::function<void(const std::string&)>& apply) { apply(folder); };
    w.make(s).start_auto_find();
    EXPECT_EQ(setting("游戏", "游戏路径"), folder);
    EXPECT_EQ(w.state.game_folder().string(), folder);
}

}  // namespace
