// The game under Debian's real Wine, in a prefix of its own (as Lutris keeps
// one): the real box starts the launcher in that prefix, the launcher starts
// the game, the box hides while the game runs and comes back when it ends.
// The box runs in its own process-id namespace, so its game watch sees only
// the processes of this test.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "tests/e2e/x_session.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace jxe2e;

namespace {

constexpr const char* kMainTitle = "^Tarvel坦克世界盒子$";
// 图形按钮_启动游戏: the bottom strip at (137, 641), the button at (680, 0) in
// it, 199 x 90.
constexpr int kStartX = 137 + 680 + 99, kStartY = 641 + 45;

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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

    // 启动游戏.
    auto ids = x.windows_named(kMainTitle);
    ASSERT_FALSE(ids.empty());
    auto g = x.geometry(ids.front());
    ASSERT_TRUE(g);
    ASSERT_TRUE(x.click(g->x + kStartX, g->y + kStartY));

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
}

}  // namespace
