// The game under Debian's real Wine, in a prefix of its own (as Lutris keeps
// one): the real box starts the launcher in that prefix, the launcher starts
// the game, the box hides while the game runs and comes back when it ends.
// Started a second time, the game is running while the player brings the box
// back from the tray: the management page refuses to block a plug-in, and the
// uninstall's Yes ends the game and removes the plug-in.
// The box runs in its own process-id namespace, so its game watch sees only
// the processes of this test, and the game it ends can only be this test's.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/package/registry.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"
#include "common/settings/settings.h"
#include "tests/support/x_session.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace jxe2e;

namespace {

constexpr const char* kMainTitle = "^Tarvel坦克世界盒子$";
// 图形按钮_启动游戏: the bottom strip at (137, 641), the button at (680, 0) in
// it, 199 x 90.
constexpr int kStartX = 137 + 680 + 99, kStartY = 641 + 45;
// 图形按钮_guanli in the left strip; slot 1 of the management page at
// (19, 36) on the page (137, 40), its state button at (623, 32) and its
// uninstall button at (728, 32), each 100 x 32.
constexpr int kNavManageX = 67, kNavManageY = 346;
constexpr int kSlot1X = 137 + 19, kSlot1Y = 40 + 36;
constexpr int kSlot1StateX = kSlot1X + 623 + 50, kSlot1UninstallX = kSlot1X + 728 + 50, kSlot1ButtonY = kSlot1Y + 32 + 16;

// A plug-in of the player's, recorded in the game folder's registry as the
// installer records an own package: its files below the game folder.
constexpr const char* kPluginId = "wine_sight";
constexpr const char* kPluginName = "酒窖瞄准镜";
const std::vector<std::string> kPluginEntries{"res_mods\\1.24.0.0\\gui\\wine_sight.xml", "mods\\wine_sight.wotmod"};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The game's processes under Wine in `prefix`, seen from outside the box's
// namespace: named WorldOfTanks.exe and carrying that prefix.
std::vector<pid_t> game_processes(const fs::path& prefix) {
    std::vector<pid_t> out;
    for (const auto& p : processes_with_env("WINEPREFIX=" + prefix.string()))
        if (QString::fromStdString(jx::platform::process_name(p.pid)).compare("WorldOfTanks.exe", Qt::CaseInsensitive) == 0)
            out.push_back(p.pid);
    return out;
}

// True while `pid` runs (a process that ended and waits to be reaped does
// not run).
bool process_alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// Records the plug-in in the game folder's registry and lays out its files
// and picture.
void install_plugin_record(const fs::path& game) {
    jx::registry::Record r;
    r.id = kPluginId;
    r.type = "0";
    r.name = kPluginName;
    r.version = "1.0";
    r.author = "2024-05-01";
    r.summary = "只在这条路上用的插件";
    r.image = (jx::registry::images_folder(game) / (std::string(kPluginId) + ".jpg")).string();
    r.files = kPluginEntries;
    jx::registry::Registry reg;
    ASSERT_EQ(reg.open(game, true), jx::registry::Registry::OpenResult::Created);
    ASSERT_GT(reg.append(r), 0);
    ASSERT_TRUE(reg.save(game));
    fs::create_directories(fs::path(r.image).parent_path());
    std::ofstream(r.image, std::ios::binary) << "jpeg";
}

// A plug-in file by its registry entry.
fs::path plugin_file(const fs::path& game, std::string entry) {
    for (auto& c : entry)
        if (c == '\\') c = '/';
    return game / entry;
}

// Runs argv in a process-id namespace of its own, so that whatever Wine
// leaves running (wineserver, services) ends with it.
std::vector<std::string> in_own_pid_namespace(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child"});
    return argv;
}

class WineLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = JX_WINE_OUT_DIR;
        fs::remove_all(out_);
        fs::create_directories(out_);
        static int argc = 1;
        static char arg0[] = "wine_launch_test";
        static char* argv[] = {arg0, nullptr};
        if (!QGuiApplication::instance()) app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    std::optional<XSession::Geometry> main_window(const XSession& x) const {
        auto ids = x.windows_named(kMainTitle);
        if (ids.empty()) return std::nullopt;
        return x.geometry(ids.front());
    }
    bool click_main(const XSession& x, int dx, int dy) const {
        std::optional<XSession::Geometry> g;
        wait_until([&] { return (g = main_window(x)).has_value(); }, 5000);
        return g && x.click(g->x + dx, g->y + dy);
    }
    std::string boxes() const { return read_file(out_ / "msgbox.log"); }
    bool box_shown(const std::string& title, const std::string& text) const {
        return boxes().find("|" + title + "|" + text + "\n") != std::string::npos;
    }

    // The player double-clicks the box's icon in the notification area.
    ::testing::AssertionResult restore_from_tray(const XSession& x) const {
        std::optional<XSession::Geometry> icon;
        for (const auto& id : x.windows_of_class("JX_box", false)) {
            auto g = x.geometry(id);
            if (g && g->w <= 48 && g->h <= 48 && g->y > 900) icon = g;
        }
        if (!icon) return ::testing::AssertionFailure() << "no tray icon in the notification area";
        if (!x.click(icon->x + icon->w / 2, icon->y + icon->h / 2, 1, 2))
            return ::testing::AssertionFailure() << "double click failed";
        if (!wait_until([&] { return main_window(x).has_value(); }, 10000))
            return ::testing::AssertionFailure() << "the window did not come back from the tray";
        return ::testing::AssertionSuccess();
    }

    // 图形按钮_guanli, then slot 1's frame is drawn (white) once filled.
    ::testing::AssertionResult open_management_page(const XSession& x) const {
        if (!click_main(x, kNavManageX, kNavManageY)) return ::testing::AssertionFailure() << "no main window to click";
        const bool filled = wait_until(
            [&] {
                auto g = main_window(x);
                const fs::path p = out_ / "look.png";
                fs::remove(p);
                if (!g || !x.screenshot(p)) return false;
                const QImage img = load_image(p);
                if (img.isNull()) return false;
                const QRgb c = img.pixel(g->x + kSlot1X + 400, g->y + kSlot1Y + 48);
                return qRed(c) > 250 && qGreen(c) > 250 && qBlue(c) > 250;
            },
            15000, 200);
        if (!filled) return ::testing::AssertionFailure() << "slot 1 of the management page did not show";
        return ::testing::AssertionSuccess();
    }

    fs::path out_;
    std::unique_ptr<QGuiApplication> app_;
};

TEST_F(WineLaunch, TheGameRunsInItsOwnPrefixAndTheBoxComesBackWhenItEnds) {
    jxtest::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path programs = tmp / "programs";
    const fs::path prefix = home / "Games" / "world-of-tanks";
    const fs::path game = prefix / "drive_c" / "Games" / "World_of_Tanks_CN";
    fs::create_directories(prefix.parent_path());  // Wine makes the prefix itself, not its parents
    fs::create_directories(programs);
    fs::create_directories(tmp / "tmp");

    // A fresh prefix, made by Wine itself. Where Wine cannot start at all
    // there is nothing to test.
    if (jx::platform::find_program("wine").empty()) GTEST_SKIP() << "wine is not installed (scripts/install-deps.sh installs it)";
    EnvOverrides wine_env{{"HOME", home.string()}, {"WINEPREFIX", prefix.string()}, {"WINEDEBUG", "-all"},
                          {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    const auto booted = run(in_own_pid_namespace({"sh", "-c", "wineboot -i && wineserver -w"}), wine_env, 240000);
    if (!booted || !fs::exists(prefix / "system.reg"))
        GTEST_SKIP() << "Wine cannot start here: wineboot did not make the prefix " << prefix;

    // The launcher and the game, built for Windows.
    fs::create_directories(game);
    for (const auto& [src, exe] : {std::pair{"launcher.c", "WoTLauncher.exe"}, std::pair{"game.c", "WorldOfTanks.exe"}}) {
        const auto built = run({"x86_64-w64-mingw32-gcc", "-O1", "-o", (game / exe).string(),
                                (fs::path(JX_WINE_SOURCES) / src).string()},
                               {}, 120000);
        ASSERT_TRUE(built && fs::exists(game / exe)) << "the mingw-w64 compiler could not build " << src;
    }

    // The box: its program folder with the game folder set for the Chinese
    // server and the launch prompt off. The box's own WINEPREFIX is the
    // default one, which does not exist: the launch must use the folder's.
    for (const char* p : {"JX_box", "JXWInstaller"}) fs::copy_file(jxtest::bin_dir() / p, programs / p);
    jx::platform::set_program_folder(programs);
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "游戏路径", game.string() + "/");
    jx::write_setting("游戏", "启动提示", "关");
    jx::platform::set_program_folder({});
    ASSERT_NO_FATAL_FAILURE(install_plugin_record(game));
    for (const auto& e : kPluginEntries) {
        fs::create_directories(plugin_file(game, e).parent_path());
        std::ofstream(plugin_file(game, e), std::ios::binary) << "plug-in file " << e << "\n";
    }

    XSession x(out_);
    ASSERT_TRUE(x.started()) << x.error();
    ASSERT_TRUE(x.start_tray()) << "trayer did not start";
    jxtest::DemoSiteProcess site;
    ASSERT_TRUE(site.started()) << site.error();

    EnvOverrides env = x.env();
    env["HOME"] = home.string();
    env["TMPDIR"] = (tmp / "tmp").string();
    env["XDG_DATA_HOME"] = "";
    env["XDG_CONFIG_HOME"] = "";
    env["XDG_CACHE_HOME"] = "";
    env["XDG_RUNTIME_DIR"] = "";
    env["WINEPREFIX"] = (home / ".wine").string();
    env["WINEDEBUG"] = "-all";
    env["JXBOX_PROGRAM_FOLDER"] = programs.string();
    env["JXBOX_SITE_BASE"] = site.base();
    env["JXBOX_MSGBOX_LOG"] = (out_ / "msgbox.log").string();
    env["JXBOX_MSGBOX_ANSWERS"] = "";
    env["QTWEBENGINE_DISABLE_SANDBOX"] = "1";
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu --disable-background-networking --disable-component-update";
    pid_t box = spawn(in_own_pid_namespace({(programs / "JX_box").string()}), env, out_ / "box.log");
    ASSERT_GT(box, 0);
    struct Guard {
        pid_t pid;
        ~Guard() { stop_child(pid); }
    } guard{box};

    ASSERT_TRUE(wait_until([&] { return !x.windows_named(kMainTitle).empty(); }, 60000))
        << "the main window did not appear; log: " << out_ / "box.log";
    // Ready when the game version is known.
    ASSERT_TRUE(wait_until(
        [&] {
            jx::platform::set_program_folder(programs);
            const bool known = !jx::read_setting("游戏", "游戏版本").empty();
            jx::platform::set_program_folder({});
            return known;
        },
        30000))
        << "the game version was not resolved; boxes: " << read_file(out_ / "msgbox.log");
    x.screenshot(out_ / "01-ready.png");

    // 启动游戏. The window is looked for until found, as for the later
    // clicks: a single look at the window list came back empty once in CI.
    ASSERT_TRUE(click_main(x, kStartX, kStartY));

    // The game runs under the prefix of its folder.
    ASSERT_TRUE(wait_until([&] { return fs::exists(game / "game-started.txt"); }, 120000))
        << "the game did not start; boxes: " << read_file(out_ / "msgbox.log") << "\nlog: " << out_ / "box.log";
    EXPECT_EQ(read_file(game / "game-started.txt"), prefix.string() + "\n");
    EXPECT_FALSE(fs::exists(home / ".wine")) << "the default prefix was used";
    // The box hid, and stays hidden while the game runs.
    EXPECT_TRUE(wait_until([&] { return x.windows_named(kMainTitle).empty(); }, 10000));
    x.screenshot(out_ / "02-game-running.png");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_TRUE(x.windows_named(kMainTitle).empty()) << "the box came back while the game runs";

    // The game ends: the window comes back.
    std::ofstream(game / "stop.txt") << "stop\n";
    EXPECT_TRUE(wait_until([&] { return !x.windows_named(kMainTitle).empty(); }, 30000))
        << "the window did not come back after the game ended";
    x.screenshot(out_ / "03-back.png");

    // The game once more; this time the player brings the box back from the
    // tray while it runs.
    fs::remove(game / "stop.txt");
    fs::remove(game / "game-started.txt");
    ASSERT_TRUE(wait_until([&] { return game_processes(prefix).empty(); }, 30000)) << "the first game did not end";
    ASSERT_TRUE(click_main(x, kStartX, kStartY));
    ASSERT_TRUE(wait_until([&] { return fs::exists(game / "game-started.txt"); }, 120000))
        << "the game did not start again; boxes: " << boxes();
    ASSERT_TRUE(wait_until([&] { return x.windows_named(kMainTitle).empty(); }, 10000)) << "the box did not hide";
    const std::vector<pid_t> playing = game_processes(prefix);
    ASSERT_FALSE(playing.empty()) << "the running game is not seen under its prefix";
    auto game_gone = [&] {
        for (pid_t p : playing)
            if (process_alive(p)) return false;
        return true;
    };
    ASSERT_TRUE(restore_from_tray(x));
    ASSERT_TRUE(open_management_page(x));
    x.screenshot(out_ / "04-manage-while-playing.png");

    // [屏蔽插件] is refused while the game runs; the files stay as they are.
    ASSERT_TRUE(click_main(x, kSlot1StateX, kSlot1ButtonY));
    EXPECT_TRUE(wait_until([&] { return box_shown("游戏未关闭提示：", "请关闭游戏再操作！"); }, 10000))
        << "blocking was not refused; boxes: " << boxes();
    for (const auto& e : kPluginEntries) {
        EXPECT_TRUE(fs::exists(plugin_file(game, e))) << e;
        EXPECT_FALSE(fs::exists(plugin_file(game, e).string() + "_bak")) << e << " was blocked while the game runs";
    }
    EXPECT_FALSE(game_gone()) << "the refusal ended the game";

    // The uninstall asks about the running game; Yes (the scripted answer)
    // ends the game, and the plug-in goes.
    // The game watch may have hidden the box again meanwhile (it hides the
    // box whenever it sees the game start); the player brings it back.
    bool asked = false;
    for (int attempt = 0; attempt < 3 && !asked; ++attempt) {
        if (!main_window(x) && (!restore_from_tray(x) || !open_management_page(x))) continue;
        if (!click_main(x, kSlot1UninstallX, kSlot1ButtonY)) continue;
        asked = wait_until([&] { return box_shown("游戏正在运行提示：", "检测到游戏正在运行，请关闭游戏再卸载！"); }, 10000);
    }
    EXPECT_TRUE(asked) << "the uninstall did not ask about the running game; boxes: " << boxes();
    EXPECT_TRUE(wait_until(game_gone, 15000)) << "the uninstall's Yes left the game running";
    EXPECT_FALSE(fs::exists(game / "stop.txt"));
    EXPECT_TRUE(wait_until([&] { return box_shown("卸载插件提示", std::string("确定要卸载【") + kPluginName + "】吗？"); }, 10000))
        << "boxes: " << boxes();
    EXPECT_TRUE(wait_until(
        [&] {
            jx::registry::Registry reg;
            return reg.open(game, false) == jx::registry::Registry::OpenResult::Opened && reg.valid() &&
                   !reg.find(kPluginId);
        },
        10000))
        << "the registry still holds the plug-in";
    for (const auto& e : kPluginEntries) {
        EXPECT_FALSE(fs::exists(plugin_file(game, e))) << e << " was left behind";
        EXPECT_FALSE(fs::exists(plugin_file(game, e).string() + "_bak")) << e;
    }
    EXPECT_FALSE(fs::exists(jx::registry::images_folder(game) / (std::string(kPluginId) + ".jpg")));
    EXPECT_EQ(boxes().find("卸载失败！"), std::string::npos) << boxes();
    for (const char* exe : {"WoTLauncher.exe", "WorldOfTanks.exe"}) EXPECT_TRUE(fs::exists(game / exe)) << exe;
    EXPECT_TRUE(child_running(box)) << "the box ended with the game";
    EXPECT_TRUE(main_window(x).has_value()) << "the window went away with the game";
    x.screenshot(out_ / "05-uninstalled.png");
}

}  // namespace
