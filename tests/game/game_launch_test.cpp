// The launch: the Chinese client's prompt and its setting, the Asian launcher,
// the launcher started through wine, and what the player sees when nothing
// could be started.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "box/game/game_folder.h"
#include "box/game/program_start.h"
#include "tests/game/game_world.h"

using namespace jxtest;
namespace game = jx::box::game;

namespace {

struct PromptCase {
    const char* name;
    const char* stored;        // [游戏] 启动提示 before
    const char* button;        // "confirm", "cancel", "close" or "" (no prompt expected)
    bool dont_ask;
    bool started;
    const char* stored_after;
};

class GameLaunchPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(GameLaunchPrompt, TheButtonsDecideAndTheSettingFollows) {
    const PromptCase& p = GetParam();
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    const std::string folder = w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"});
    w.state.set_game_folder(folder);
    jx::write_setting("游戏", "启动提示", p.stored);
    auto& c = w.make();
    const std::string button = p.button;
    w.view.on_prompt = [&] {
        if (button == "confirm") c.prompt_confirmed(p.dont_ask);
        else c.prompt_cancelled();
    };
    c.launch_game();

    EXPECT_EQ(w.view.made("prompt"), !button.empty());
    if (p.started) {
        // The name is found without case: the folder holds WoTLauncher.exe.
        ASSERT_EQ(w.started_programs.size(), 1u);
        EXPECT_EQ(w.started_programs[0], folder + "WoTLauncher.exe");
        EXPECT_TRUE(w.view.made("hide_to_tray"));
    } else {
        EXPECT_TRUE(w.started_programs.empty());
        EXPECT_FALSE(w.view.made("hide_to_tray"));
    }
    EXPECT_EQ(setting("游戏", "启动提示"), p.stored_after);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, GameLaunchPrompt,
    ::testing::Values(PromptCase{"confirm", "", "confirm", false, true, "开"},
                      PromptCase{"confirm_dont_ask", "开", "confirm", true, true, "关"},
                      PromptCase{"cancel", "开", "cancel", false, false, "开"},
                      PromptCase{"close_keeps_empty", "", "close", false, false, ""},
                      PromptCase{"switched_off", "关", "", false, true, "关"},
                      PromptCase{"other_text_skips", "off", "", false, true, "off"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GameLaunch, ACancelAfterAConfirmStartsNothing) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    w.state.set_game_folder(w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"}));
    auto& c = w.make();
    bool confirm = true;
    w.view.on_prompt = [&] {
        if (confirm) c.prompt_confirmed(false);
        else c.prompt_cancelled();
    };
    c.launch_game();
    confirm = false;
    c.launch_game();
    EXPECT_EQ(w.started_programs.size(), 1u);
    EXPECT_EQ(c.launch_choice(), 0);
}

TEST(GameLaunch, AsiaStartsItsLauncherWithoutAPromptAndOtherRegionsNothing) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "asia");
    const std::string folder = w.game_folder("asia", {"WorldOfTanks.exe", "WGC_API.exe"});
    w.state.set_game_folder(folder);
    auto& c = w.make();
    c.launch_game();
    EXPECT_FALSE(w.view.made("prompt"));
    ASSERT_EQ(w.started_programs.size(), 1u);
    EXPECT_EQ(w.started_programs[0], folder + "WGC_API.exe");
    EXPECT_TRUE(w.view.made("hide_to_tray"));

    jx::write_setting("worldoftanks", "server", "europe");
    w.view.clear();
    c.launch_game();
    EXPECT_EQ(w.started_programs.size(), 1u);
    EXPECT_TRUE(w.view.calls().empty());
}

struct NotStartedCase {
    const char* name;
    game::StartResult result;
    const char* text_start;
};

class GameLaunchNotStarted : public ::testing::TestWithParam<NotStartedCase> {};

TEST_P(GameLaunchNotStarted, TheBoxStaysVisibleWithAMessage) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    w.state.set_game_folder(w.game_folder("cn", {"WorldOfTanks.exe", "WoTLauncher.exe"}));
    jx::write_setting("游戏", "启动提示", "关");
    w.start_result = GetParam().result;
    w.make().launch_game();
    EXPECT_FALSE(w.view.made("hide_to_tray"));
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].title, "启动游戏失败：");
    EXPECT_EQ(w.boxes.shown()[0].text.rfind(GetParam().text_start, 0), 0u) << w.boxes.shown()[0].text;
}

INSTANTIATE_TEST_SUITE_P(Results, GameLaunchNotStarted,
                         ::testing::Values(NotStartedCase{"no_launcher", game::StartResult::ProgramMissing, "找不到游戏启动程序："},
                                           NotStartedCase{"no_wine", game::StartResult::NoWine, "未找到 wine"},
                                           NotStartedCase{"failed", game::StartResult::Failed, "游戏启动程序无法启动："}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The launcher through wine -----------------------------------------------------

// A stand-in `wine` that writes its arguments and working folder to a file.
void write_stand_in_wine(const std::filesystem::path& bin, const std::filesystem::path& record) {
    std::filesystem::create_directories(bin);
    const auto script = bin / "wine";
    write_bytes(script, "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record.string() +
                            ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    ::chmod(script.c_str(), 0755);
}

std::string wait_for_file(const std::filesystem::path& p) {
    for (int i = 0; i < 500 && !std::filesystem::exists(p); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_bytes(p);
}

TEST(GameStartProgram, TheLauncherRunsUnderWineInItsOwnFolder) {
    GameWorld w;
    const auto bin = w.dir.path() / "bin";
    const auto record = w.dir.path() / "wine-args.txt";
    write_stand_in_wine(bin, record);
    w.env.set("PATH", bin.string() + ":/usr/bin:/bin");
    // A folder name with a space and a quote stays one argument.
    const std::string folder = w.game_folder("World of \"Tanks\"", {"WorldOfTanks.exe", "WoTLauncher.exe"});

    auto s = w.services();
    s.start_program = game::start_windows_program;
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "启动提示", "关");
    w.state.set_game_folder(folder);
    w.make(s).launch_game();

    const std::string folder_no_sep = folder.substr(0, folder.size() - 1);
    EXPECT_EQ(wait_for_file(record), folder_no_sep + "\n" + folder + "WoTLauncher.exe\n");
    EXPECT_TRUE(w.view.made("hide_to_tray"));
    EXPECT_TRUE(w.boxes.shown().empty());
}

TEST(GameStartProgram, WithoutWineOrWithoutTheLauncherNothingStarts) {
    GameWorld w;
    const auto empty_bin = w.dir.path() / "nobin";
    std::filesystem::create_directories(empty_bin);
    w.env.set("PATH", empty_bin.string());
    const std::string folder = w.game_folder("cn", {"WoTLauncher.exe"});
    EXPECT_EQ(game::start_windows_program(folder + "WoTLauncher.exe"), game::StartResult::NoWine);
    EXPECT_EQ(game::start_windows_program(folder + "missing.exe"), game::StartResult::ProgramMissing);
    EXPECT_EQ(game::start_windows_program({}), game::StartResult::ProgramMissing);

    // A relative PATH entry holding a `wine` is not used.
    write_stand_in_wine(w.dir.path() / "rel", w.dir.path() / "never.txt");
    w.env.set("PATH", "rel:" + empty_bin.string());
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(w.dir.path());
    EXPECT_EQ(jx::platform::find_program("wine"), std::filesystem::path());
    std::filesystem::current_path(cwd);

    jx::write_setting("worldoftanks", "server", "asia");
    w.state.set_game_folder(w.game_folder("asia", {"wgc_api.exe"}));
    auto s = w.services();
    s.start_program = game::start_windows_program;
    w.make(s).launch_game();
    EXPECT_FALSE(w.view.made("hide_to_tray"));
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].text.rfind("未找到 wine", 0), 0u);
}

}  // namespace

namespace {

// A folder applied inside a prefix of its own is remembered with that
// prefix, shown under the folder, and launched in it; the Parts' keys keep
// their values.
TEST(GameSetupLaunch, TheFolderIsRememberedWithItsPrefixAndLaunchedThere) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "启动提示", "关");
    const std::filesystem::path prefix = w.dir.path() / "home/Games/world-of-tanks";
    const std::filesystem::path game_dir = prefix / "drive_c/Games/World_of_Tanks_CN";
    for (const char* f : {"WorldOfTanks.exe", "WoTLauncher.exe"}) write_bytes(game_dir / f, "MZ");
    game::GameSetup lutris;
    lutris.kind = game::SetupKind::Lutris;
    lutris.prefix = prefix;
    lutris.id = "world-of-tanks";
    auto s = w.services();
    s.known_setups = [&] { return std::vector<game::GameSetup>{game::GameSetup{}, lutris}; };
    auto& c = w.make(std::move(s));

    c.apply_game_folder(game_dir.string());
    EXPECT_EQ(setting("游戏", "游戏路径"), game_dir.string() + "/");
    EXPECT_EQ(setting("游戏环境", "kind"), "lutris");
    EXPECT_EQ(setting("游戏环境", "prefix"), prefix.string());
    EXPECT_EQ(setting("游戏环境", "id"), "world-of-tanks");
    EXPECT_EQ(w.view.last("show_game_setup:"), "show_game_setup:Lutris: world-of-tanks (~/Games/world-of-tanks)");

    c.launch_game();
    ASSERT_EQ(w.started_setups.size(), 1u);
    EXPECT_EQ(w.started_setups[0], lutris);
    EXPECT_TRUE(w.view.made("hide_to_tray"));
}

// A folder stored by an older box (no setup with it) is recognised at the
// launch, by the prefix whose drive_c holds it.
TEST(GameSetupLaunch, AFolderWithoutAStoredSetupIsRecognisedAtTheLaunch) {
    GameWorld w;
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "启动提示", "关");
    const std::filesystem::path prefix = w.dir.path() / "pfx";
    const std::filesystem::path game_dir = prefix / "drive_c/WoT";
    for (const char* f : {"WorldOfTanks.exe", "WoTLauncher.exe"}) write_bytes(game_dir / f, "MZ");
    w.state.set_game_folder(game_dir.string() + "/");
    auto& c = w.make();
    c.launch_game();
    ASSERT_EQ(w.started_setups.size(), 1u);
    EXPECT_EQ(w.started_setups[0].kind, game::SetupKind::Wine);
    EXPECT_EQ(w.started_setups[0].prefix, std::filesystem::canonical(prefix));
    EXPECT_EQ(setting("游戏环境", "prefix"), std::filesystem::canonical(prefix).string());
}

}  // namespace
