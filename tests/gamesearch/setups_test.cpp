// The game in a prefix of its own: Lutris games, Bottles bottles, Steam
// apps (Proton) and prefixes named by Wine's desktop entries, laid out here
// in the managers' own file formats. Each setup's folder is proposed once,
// recognised as that setup's, and started its own way: stand-ins for wine,
// lutris, bottles-cli and steam on PATH record what they were given.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "box/game/game_folder.h"
#include "box/game/game_setup.h"
#include "box/game/program_start.h"
#include "box/game/search/folder_search.h"
#include "common/ui/message_box.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace search = jx::box::game::search;
namespace game = jx::box::game;
namespace stdfs = std::filesystem;
using jx::MsgAnswer;

namespace {

// Title of the box that proposes a found folder. run answers Yes only to the first box with
// exactly this title, and questions keeps only boxes with this title.
const std::string kFoundTitle = "已找到游戏目录提示：";
// Text of the box the search shows when it proposes nothing. BadSetups requires it to be the last
// box shown.
const std::string kNothingFound = "都不是？请手动设置游戏目录！";

// HKEY_CURRENT_USER as Wine writes it, with the launcher's entry for one
// folder of drive C.
std::string user_reg(const std::string& windows_folder) {
    std::string escaped;
    for (char c : windows_folder) {
        if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    // Everything here is fixed except the value's data, which is the escaped folder. The arch line
    // matches the system.reg that make_prefix writes.
    return "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-1-2-3-1000\n\n#arch=win64\n\n"
           "[Software\\\\Wargaming.net\\\\Launcher\\\\Apps\\\\wot] 1765879100\n#time=1dc6e6bd0b9e4a0\n\"4f2a0b9c\"=\"" +
           escaped + "\"\n\n";
}

// Each test gets a fresh temporary tree with HOME at tmp/home. places_ points the search at
// folders under that home.
class Setups : public ::testing::Test {
public:
    void SetUp() override {
        home_ = tmp_ / "home";
        stdfs::create_directories(home_ / "Desktop");
        stdfs::create_directories(tools_);
        // HOME and places_.home name the same folder, so code that reads either one sees one home.
        env_.set("HOME", home_.string());
        places_.desktop = home_ / "Desktop";
        // ~/.wine is never created, so the default prefix offers nothing. The launch test later
        // sets WINEPREFIX to this path, and expects the setup's own prefix to replace it.
        places_.prefix = home_ / ".wine";  // the default prefix: not there
        places_.home = home_;
        // The Lutris, Bottles, Steam and desktop-entry files below are all written under
        // home/.local/share, which is this folder.
        places_.data_home = home_ / ".local/share";
        places_.config_home = home_ / ".config";
    }

    // A prefix as Wine lays it out, with the game in C:\Games\World_of_Tanks_CN
    // (when `with_game`) and the launcher's registry entry naming it.
    std::string make_prefix(const stdfs::path& prefix, bool with_game = true, bool with_reg = true) {
        // The relative target "../drive_c" resolves from inside dosdevices to prefix/drive_c. The
        // error_code form keeps a failed link from throwing.
        stdfs::create_directories(prefix / "dosdevices");
        stdfs::create_directories(prefix / "drive_c/Games");
        std::error_code ec;
        stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:", ec);
        // The folder path is built even without the game files, so the registry entry and the
        // return value still name it.
        const stdfs::path folder = prefix / "drive_c/Games/World_of_Tanks_CN";
        if (with_game) {
            jxtest::write_bytes(folder / "WorldOfTanks.exe", "MZ");
            jxtest::write_bytes(folder / "WoTLauncher.exe", "MZ");
        }
        // The registry value ends in a backslash, matching the trailing "/" of the returned path.
        if (with_reg) jxtest::write_bytes(prefix / "user.reg", user_reg("C:\\Games\\World_of_Tanks_CN\\"));
        // system.reg is always written, so the prefix keeps Wine's layout even when user.reg is
        // left out.
        jxtest::write_bytes(prefix / "system.reg", "WINE REGISTRY Version 2\n\n#arch=win64\n");
        // weakly_canonical also works when with_game is false and the folder does not exist. The
        // trailing "/" lets callers append "WoTLauncher.exe" directly, and it is the exact form
        // the tests expect in questions and in applied.
        return stdfs::weakly_canonical(folder).string() + "/";
    }

    // Runs one search, answering Yes to the first question.
    std::vector<jx::ScriptedMessageBoxes::Shown> run(std::vector<std::string>& applied) {
        // With default accept off, every box that the ask callback does not override gets the
        // scripted default answer. So proposals after the first one are not taken.
        jx::ScriptedMessageBoxes boxes;
        boxes.set_default_accept(false);
        search::SearchCallbacks cb;
        bool answered = false;
        // Every box still goes through boxes.show, so shown() records it even when the answer is
        // overridden. Only the first found-folder box is turned into Yes.
        cb.ask = [&](int kind, const std::string& text, const std::string& title) {
            const MsgAnswer a = boxes.show(kind, text, title);
            if (title != kFoundTitle || answered) return a;
            answered = true;
            return MsgAnswer::Yes;
        };
        // Folders are judged by game::folder_has_game on the path's string form.
        cb.has_game = [](const stdfs::path& f) {
            std::string s = f.string();
            return game::folder_has_game(s);
        };
        // Records every folder the search applies, byte for byte, trailing slash included.
        cb.apply = [&](const stdfs::path& f) { applied.push_back(f.string()); };
        search::auto_find_game_folder(cb, places_);
        // The list is read only after auto_find_game_folder has returned, so it holds every box of
        // the search in the order shown.
        return boxes.shown();
    }

    // Keeps the texts of found-folder questions in order. The closing nothing-found box and any
    // other boxes are dropped.
    std::vector<std::string> questions(const std::vector<jx::ScriptedMessageBoxes::Shown>& shown) {
        std::vector<std::string> out;
        for (const auto& s : shown)
            if (s.title == kFoundTitle) out.push_back(s.text);
        return out;
    }

    // A stand-in program on PATH that records its arguments, working folder
    // and WINEPREFIX, one per line, into <name>.log.
    void stand_in(const std::string& name) {
        const stdfs::path p = tools_ / name;
        // The script prints $0 and then each argument on its own line, followed by cwd and the two
        // variables. ${VAR-unset} prints "unset" only when the variable is absent; a set but empty
        // variable prints empty. Output goes to .log.tmp and is then moved to .log, so record
        // never reads a half-written log.
        jxtest::write_bytes(p, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; echo \"cwd=$(pwd)\"; "
                               "echo \"WINEPREFIX=${WINEPREFIX-unset}\"; echo \"QTWEBENGINE=${QTWEBENGINE_CHROMIUM_FLAGS-unset}\"; } > \"" +
                                   (tools_ / (name + ".log")).string() + ".tmp\"; mv \"" + (tools_ / (name + ".log")).string() +
                                   ".tmp\" \"" + (tools_ / (name + ".log")).string() + "\"\n");
        ::chmod(p.c_str(), 0755);
    }
    std::string record(const std::string& name) {
        const stdfs::path log = tools_ / (name + ".log");
        // The started program may still be running when the launch returns. This waits up to 500 ×
        // 10 ms = 5 s for the log, and returns an empty string if it never appears, which makes
        // the comparison fail.
        for (int i = 0; i < 500 && !stdfs::exists(log); ++i) ::usleep(10000);
        return stdfs::exists(log) ? jxtest::read_bytes(log) : std::string();
    }

    // tmp_ must stay declared before tools_, because tools_'s initializer reads tmp_ and members
    // are initialised in declaration order.
    jxtest::TempDir tmp_;
    jxtest::EnvGuard env_;
    stdfs::path home_;
    stdfs::path tools_ = tmp_ / "tools";
    // Passed both to the search and to find_setups, so the two look at the same places.
    search::SearchPlaces places_;
};

struct SetupCase {
    const char* name;
    // Lays the setup out; gives the game folder it holds.
    std::function<std::string(Setups&, const stdfs::path& home)> lay_out;
    game::SetupKind kind;
    std::string id;
    // Compared after weakly_canonical on both sides, so links in the temporary path do not matter.
    std::string prefix;            // relative to home
    const char* program;           // the stand-in the launch runs
    // Replaced by the full launcher path when the expected log is built.
    std::vector<std::string> args;  // after the program; "$LAUNCHER" is the launcher's path
};

class SetupTable : public Setups, public ::testing::WithParamInterface<SetupCase> {
public:
    using Setups::make_prefix;
};

// Each row walks the whole path: one proposal, recognition of the folder's setup, then a launch
// whose recorded arguments, folder and environment are checked.
TEST_P(SetupTable, ProposesItsFolderOnceAndStartsItInItsOwnPrefix) {
    const SetupCase& c = GetParam();
    const std::string folder = c.lay_out(*this, home_);

    std::vector<std::string> applied;
    const auto shown = run(applied);
    const auto asked = questions(shown);
    // ASSERT stops the test here, so asked[0] is only read when there is exactly one question.
    ASSERT_EQ(asked.size(), 1u) << "one question, for its folder";
    EXPECT_NE(asked[0].find("\"" + folder + "\""), std::string::npos) << asked[0];
    ASSERT_EQ(applied, std::vector<std::string>{folder});

    // The folder is that setup's.
    const game::GameSetup setup = game::recognise_setup(folder, search::find_setups(places_));
    EXPECT_EQ(setup.kind, c.kind);
    EXPECT_EQ(setup.id, c.id);
    EXPECT_EQ(stdfs::weakly_canonical(setup.prefix), stdfs::weakly_canonical(home_ / c.prefix));

    // Started its own way, in the launcher's folder, in its prefix, without
    // the web engine's variables of the box.
    for (const char* p : {"wine", "lutris", "bottles-cli", "steam"}) stand_in(p);
    // tools_ comes first, so these scripts are run in place of any real wine, lutris, bottles-cli
    // or steam on the machine.
    env_.set("PATH", tools_.string() + ":/usr/bin:/bin");
    env_.set("WINEPREFIX", (home_ / ".wine").string());
    // Set to a real value, so "QTWEBENGINE=unset" in the log shows the launch removed it.
    env_.set("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    const stdfs::path launcher = stdfs::path(folder) / "WoTLauncher.exe";
    ASSERT_EQ(game::start_windows_program(launcher, setup), game::StartResult::Started);
    // The first line is $0. The full path inside tools_ shows the program was found through PATH.
    std::string expected = (tools_ / c.program).string() + "\n";
    for (const auto& a : c.args) expected += (a == "$LAUNCHER" ? launcher.string() : a) + "\n";
    // The folder ends in "/", so parent_path gives the folder itself: ".../World_of_Tanks_CN/"
    // yields ".../World_of_Tanks_CN", where the launcher lies.
    expected += "cwd=" + stdfs::path(folder).parent_path().string() + "\n";
    expected += "WINEPREFIX=" + setup.prefix.string() + "\nQTWEBENGINE=unset\n";
    EXPECT_EQ(record(c.program), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Managers, SetupTable,
    ::testing::Values(
        SetupCase{"lutris",
                  [](Setups& t, const stdfs::path& home) {
                      // The game lies inside a Lutris prefix. The config names exe, prefix and
                      // working_dir with unquoted paths, and game_slug matches the expected id and
                      // the args.
                      const std::string folder = t.make_prefix(home / "Games/world-of-tanks");
                      jxtest::write_bytes(home / ".local/share/lutris/games/world-of-tanks-1718000000.yml",
                                          "game:\n  arch: win64\n  exe: " + folder + "WoTLauncher.exe\n"
                                          "  prefix: " + (home / "Games/world-of-tanks").string() + "\n"
                                          "  working_dir: " + folder + "\n"
                                          "game_slug: world-of-tanks\nname: World of Tanks\n"
                                          "system:\n  env:\n    DXVK_HUD: '0'\nwine:\n  version: wine-ge-8-26-x86_64\n"
                                          "  overrides: {}\n");
                      return folder;
                  },
                  game::SetupKind::Lutris, "world-of-tanks", "Games/world-of-tanks", "lutris",
                  {"lutris:rungame/world-of-tanks"}},
        SetupCase{"bottles",
                  [](Setups& t, const stdfs::path& home) {
                      // The bottle folder is itself the prefix. Its Name and Path are "WoT", the
                      // id the launch passes after -b.
                      const stdfs::path bottle = home / ".local/share/bottles/bottles/WoT";
                      const std::string folder = t.make_prefix(bottle);
                      jxtest::write_bytes(bottle / "bottle.yml",
                                          "Arch: win64\nCustom_Path: false\nDXVK: dxvk-2.3\nEnvironment: Gaming\n"
                                          "External_Programs: {}\nName: WoT\nParameters:\n  dxvk: true\n  sync: fsync\n"
                                          "Path: WoT\nRunner: soda-7.0-9\nVersioning: false\nWindows: win10\n");
                      return folder;
                  },
                  game::SetupKind::Bottles, "WoT", ".local/share/bottles/bottles/WoT", "bottles-cli",
                  {"run", "-b", "WoT", "-e", "$LAUNCHER"}},
        SetupCase{"steam_second_library",
                  [](Setups& t, const stdfs::path& home) {
                      // The main library, a second one holding the game, and
                      // one on a disk that is not there.
                      const stdfs::path root = home / ".local/share/Steam";
                      // Three libraries: the main one, a second one holding the app, and a path
                      // that does not exist on disk.
                      const stdfs::path lib2 = home / "SteamLibrary";
                      stdfs::create_directories(root / "steamapps/common");
                      // The expected prefix is created empty, with no registry files or drive
                      // links. The Steam files alone have to tie the game to it.
                      stdfs::create_directories(lib2 / "steamapps/compatdata/1407200/pfx");
                      jxtest::write_bytes(root / "steamapps/libraryfolders.vdf",
                                          "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + root.string() +
                                              "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"0\"\n\t\t}\n\t}\n"
                                              "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2.string() +
                                              "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"1407200\"\t\t\"75000000000\"\n\t\t}\n\t}\n"
                                              "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"/media/gone/SteamLibrary\"\n\t}\n}\n");
                      // The manifest sits in the second library. Its installdir names the folder
                      // under steamapps/common that holds the game.
                      jxtest::write_bytes(lib2 / "steamapps/appmanifest_1407200.acf",
                                          "\"AppState\"\n{\n\t\"appid\"\t\t\"1407200\"\n\t\"Universe\"\t\t\"1\"\n"
                                          "\t\"name\"\t\t\"World of Tanks\"\n\t\"StateFlags\"\t\t\"4\"\n"
                                          "\t\"installdir\"\t\t\"World of Tanks\"\n}\n");
                      const stdfs::path game_folder = lib2 / "steamapps/common/World of Tanks";
                      jxtest::write_bytes(game_folder / "WorldOfTanks.exe", "MZ");
                      jxtest::write_bytes(game_folder / "WoTLauncher.exe", "MZ");
                      // The game folder is outside the prefix. canonical applies because the
                      // folder now exists.
                      return stdfs::canonical(game_folder).string() + "/";
                  },
                  game::SetupKind::Steam, "1407200", "SteamLibrary/steamapps/compatdata/1407200/pfx", "steam",
                  {"-applaunch", "1407200"}},
        SetupCase{"wine_desktop_entry",
                  [](Setups& t, const stdfs::path& home) {
                      // A prefix that no manager's file names. Only the desktop entry's Exec line,
                      // through WINEPREFIX, and its Path line point at it.
                      const std::string folder = t.make_prefix(home / ".wine-wot");
                      // As Wine writes a menu entry for a program of a prefix
                      // that is not the default one.
                      jxtest::write_bytes(home / ".local/share/applications/wine/Programs/World of Tanks/World of Tanks.desktop",
                                          "[Desktop Entry]\nName=World of Tanks\nExec=env WINEPREFIX=\"" +
                                              (home / ".wine-wot").string() +
                                              "\" wine C:\\\\\\\\ProgramData\\\\\\\\Microsoft\\\\\\\\Windows\\\\\\\\Start\\\\ "
                                              "Menu\\\\\\\\Programs\\\\\\\\World\\\\ of\\\\ Tanks.lnk\nType=Application\n"
                                              "StartupNotify=true\nPath=" + folder + "\nIcon=5A1C_WoTLauncher.0\n");
                      return folder;
                  },
                  game::SetupKind::Wine, "", ".wine-wot", "wine", {"$LAUNCHER"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Setups, ALutrisGameStartsWithItsRunnersWineWhenLutrisIsNotInstalled) {
    // No lutris script is on PATH here; the only Wine available is the runner laid out below.
    const std::string folder = make_prefix(home_ / "Games/wot");
    // The runner path is built from the wine version named in the config under
    // data_home/lutris/runners/wine.
    const stdfs::path runner = places_.data_home / "lutris/runners/wine/wine-ge-8-26-x86_64/bin/wine";
    // Unlike the table row, these values are double-quoted and there is no game_slug.
    jxtest::write_bytes(places_.data_home / "lutris/games/wot-1718000000.yml",
                        "game:\n  exe: \"" + folder + "WoTLauncher.exe\"\n  prefix: \"" + (home_ / "Games/wot").string() +
                            "\"\nwine:\n  version: wine-ge-8-26-x86_64\n");
    stdfs::create_directories(runner.parent_path());
    jxtest::write_bytes(runner, "#!/bin/sh\n");
    ::chmod(runner.c_str(), 0755);
    const auto setup = game::recognise_setup(folder, search::find_setups(places_));
    ASSERT_EQ(setup.kind, game::SetupKind::Lutris);
    // The lookup returns an empty path for every program name, so nothing is found on PATH and the
    // runner is the only choice left.
    auto plan = game::plan_start(stdfs::path(folder) / "WoTLauncher.exe", setup,
                                 [](const std::string&) { return stdfs::path(); }, {{"HOME", home_.string()}});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->command, runner);
    EXPECT_EQ(plan->environment.at("WINEPREFIX"), (home_ / "Games/wot").string());
    // The runner is given both as the command and through WINE.
    EXPECT_EQ(plan->environment.at("WINE"), runner.string());
    // Nothing to start it with: the launch says why.
    auto none = game::plan_start(stdfs::path(folder) / "WoTLauncher.exe", game::GameSetup{}, 
                                 [](const std::string&) { return stdfs::path(); }, {});
    // A default GameSetup with no environment and no program found yields no plan.
    EXPECT_FALSE(none);
}

TEST_F(Setups, AFolderChosenByHandInsideAPrefixBelongsToThatPrefix) {
    // No user.reg, so no registry entry names the folder; only the enclosing prefix can claim it.
    const std::string folder = make_prefix(home_ / "Games/other", true, false);
    // The path carries "sub/.." although sub does not exist, so the folder is matched after
    // normalising its path.
    const auto setup = game::recognise_setup(stdfs::path(folder) / "sub/..", search::find_setups(places_));
    EXPECT_EQ(setup.kind, game::SetupKind::Wine);
    EXPECT_EQ(setup.prefix, stdfs::canonical(home_ / "Games/other"));
    // The home folder is written as "~".
    EXPECT_EQ(game::describe_setup(setup), "Wine: ~/Games/other");
}

// Damaged and hostile files leave their setup out; the search still ends.
struct BadCase {
    const char* name;
    std::function<void(Setups&, const stdfs::path& home)> lay_out;
};

class BadSetups : public Setups, public ::testing::WithParamInterface<BadCase> {
public:
    using Setups::make_prefix;
};

// Each bad layout must give no question and nothing applied. The search must still reach its
// closing box.
TEST_P(BadSetups, AreSkippedAndTheSearchEnds) {
    GetParam().lay_out(*this, home_);
    std::vector<std::string> applied;
    const auto shown = run(applied);
    EXPECT_TRUE(questions(shown).empty());
    EXPECT_TRUE(applied.empty());
    // ASSERT before back(), so an empty list is never indexed.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().text, kNothingFound);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSetups,
    ::testing::Values(
        BadCase{"lutris_yaml_damaged",
                [](Setups& t, const stdfs::path& home) {
                    // The game lies in a prefix that only the config names,
                    // and the config cannot be read.
                    const std::string folder = t.make_prefix(home / "Games/wot", true, false);
                    // The exe line is indented with a tab, and the prefix value opens a quote it
                    // never closes. The prefix has no user.reg, so this config is its only link to
                    // the game.
                    jxtest::write_bytes(home / ".local/share/lutris/games/wot-1.yml",
                                        "game:\n\texe: " + folder + "WoTLauncher.exe\n  prefix: \"" +
                                            (home / "Games/wot").string() + "\n");
                }},
        BadCase{"steam_vdf_damaged",
                [](Setups&, const stdfs::path& home) {
                    const stdfs::path root = home / ".local/share/Steam";
                    const stdfs::path lib2 = home / "SteamLibrary";
                    stdfs::create_directories(root / "steamapps");
                    stdfs::create_directories(lib2 / "steamapps");
                    // The library path string, the library block and the outer block are all left
                    // unclosed.
                    jxtest::write_bytes(root / "steamapps/libraryfolders.vdf",
                                        "\"libraryfolders\"\n{\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib2.string() + "\n");
                    jxtest::write_bytes(lib2 / "steamapps/appmanifest_1407200.acf",
                                        "\"AppState\"\n{\n\t\"appid\"\t\t\"1407200\"\n\t\"installdir\"\t\t\"WoT\"\n}\n");
                    // Only WorldOfTanks.exe is written in the app's install folder.
                    jxtest::write_bytes(lib2 / "steamapps/common/WoT/WorldOfTanks.exe", "MZ");
                }},
        BadCase{"bottle_without_the_game",
                [](Setups& t, const stdfs::path& home) {
                    const stdfs::path bottle = home / ".local/share/bottles/bottles/Empty";
                    // The registry names the game folder, but no game files are written into it.
                    t.make_prefix(bottle, false, true);
                    jxtest::write_bytes(bottle / "bottle.yml", "Name: Empty\nPath: Empty\nRunner: soda-7.0-9\n");
                }},
        BadCase{"dev_zero_behind_user_reg",
                [](Setups& t, const stdfs::path& home) {
                    const stdfs::path bottle = home / ".local/share/bottles/bottles/Zero";
                    t.make_prefix(bottle, true, false);
                    // /dev/zero never reaches end of file, so a read of user.reg that runs to the
                    // end would never finish.
                    stdfs::create_symlink("/dev/zero", bottle / "user.reg");
                    jxtest::write_bytes(bottle / "bottle.yml", "Name: Zero\nPath: Zero\n");
                }},
        BadCase{"huge_bottle_yml",
                [](Setups& t, const stdfs::path& home) {
                    const stdfs::path bottle = home / ".local/share/bottles/bottles/Huge";
                    stdfs::create_directories(bottle);
                    // make_prefix runs first and lays a full game out in "elsewhere"; the bottle's
                    // config names its launcher.
                    jxtest::write_bytes(bottle / "bottle.yml", "Name: Huge\nExternal_Programs:\n  a:\n    path: " +
                                                                   t.make_prefix(home / "elsewhere", true, false) +
                                                                   "WoTLauncher.exe\n");
                    // The config is extended with zero bytes to 64 << 20 = 67,108,864 bytes (64
                    // MiB).
                    stdfs::resize_file(bottle / "bottle.yml", std::uintmax_t(64) << 20);
                }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SetupFiles, YamlAndVdfReadersKeepWhatTheManagersWrite) {
    // Nested keys come back as "section.key". Quotes are removed, spaces after a closing quote and
    // a "#" comment are dropped, and keys inside the list under script are not kept.
    auto yaml = search::parse_simple_yaml(
        "game:\n  args: ''\n  exe: \"/g/My Game/WoTLauncher.exe\"  \n  prefix: /g/pfx # comment\n"
        "script:\n  - move: a\n    dst: b\nwine:\n  version: 'lutris-8.0'\n");
    ASSERT_TRUE(yaml);
    EXPECT_EQ(yaml->at("game.exe"), "/g/My Game/WoTLauncher.exe");
    EXPECT_EQ(yaml->at("game.prefix"), "/g/pfx");
    EXPECT_EQ(yaml->at("wine.version"), "lutris-8.0");
    EXPECT_EQ(yaml->count("script.dst"), 0u);
    // A single unclosed double quote makes the whole document fail.
    EXPECT_FALSE(search::parse_simple_yaml("a:\n  b: \"open\n"));
    // A line with no "key:" form makes the whole document fail.
    EXPECT_FALSE(search::parse_simple_yaml("just text\n"));

    // Keys are joined with "/" and lower-cased ("LibraryFolders" becomes "libraryfolders"). A pair
    // and a nested block may share a line, and "\\" in the file reads as one backslash, so
    // /new\\lib yields /new\lib.
    auto vdf = search::parse_vdf("\"LibraryFolders\"\n{\n\t\"1\"\t\"/old/lib\"\n\t\"2\" { \"path\" \"/new\\\\lib\" }\n}\n");
    ASSERT_TRUE(vdf);
    // Only key/value leaves are listed, in document order; block names are not entries of their
    // own.
    ASSERT_EQ(vdf->size(), 2u);
    EXPECT_EQ((*vdf)[0], (std::pair<std::string, std::string>{"libraryfolders/1", "/old/lib"}));
    EXPECT_EQ((*vdf)[1], (std::pair<std::string, std::string>{"libraryfolders/2/path", "/new\\lib"}));
    // An unclosed block fails.
    EXPECT_FALSE(search::parse_vdf("\"a\" { \"b\" \"c\" "));
    // A run of 100 opening braces with no keys and no closing fails.
    EXPECT_FALSE(search::parse_vdf(std::string(100, '{')));
}

}  // namespace
