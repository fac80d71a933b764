// Screenshots of the game area for a person to look at (not a test): the
// home page after the region is settled, the settings page with a game
// folder and with the error line, and the launch prompt. Run by
// screenshots.sh under an X server against the demo site:
//   game_screenshots <output folder> <work folder>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/settings/settings.h"
#include "widgets/message_boxes_qt.h"

#include "tests/support/screen_grab.h"

namespace {

using jxtest::grab;
using jxtest::settle;
using jxtest::wait_until;

void touch(const std::filesystem::path& p) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "exe";
}

}  // namespace

int main(int argc, char** argv) {
    if (!jxtest::has_arguments(argc, argv, 2, "<output folder> <work folder>")) return 2;
    jxtest::ScreenshotApp app(argc, argv);
    const QString out = app.out();
    const std::filesystem::path work = argv[2];
    // The game in a prefix of its own under the player's home, as a game
    // manager keeps it: the settings page names that setup.
    setenv("HOME", (work / "home").c_str(), 1);
    const std::filesystem::path game = work / "home/Games/world-of-tanks/drive_c/Games/World_of_Tanks_CN";
    touch(game / "WorldOfTanks.exe");
    touch(game / "WoTLauncher.exe");
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "游戏路径", game.string() + "/");
    jx::install_qt_message_boxes();

    jx::box::ShellServices services;
    services.open_url = [](const std::string&) {};
    services.web_profile = jx::box::box_web_profile();
    services.shutdown = [] {};
    jx::box::game::GameState game_state;
    jx::box::account::AccountState account;
    jx::box::downloads::DownloadManager manager(game_state, {});
    jx::box::MainWindow window(services);
    jx::box::BoxShared box{game_state, account, services.site, window.workers(), manager};
    jx::box::StartupHooks hooks;
    jx::box::wire_game_area(box, window, nullptr, hooks);
    window.show();

    bool home_loaded = false;
    QObject::connect(window.home_view(), &QWebEngineView::loadFinished, [&](bool) { home_loaded = true; });
    bool ready = false;
    QObject::connect(&window, &jx::box::MainWindow::startupFinished, [&] { ready = true; });
    window.start_startup_worker(hooks);
    wait_until([&] { return ready && home_loaded; }, 30000);
    settle(1500);
    grab(&window, out + "/game-home.png");

    window.navigate(jx::box::MainWindow::Nav::Settings);
    settle(600);
    grab(&window, out + "/game-settings-folder.png");

    // A folder without the game: the check sends the player to the settings
    // page with the error line (the search's boxes go to the log).
    jx::write_setting("游戏", "游戏路径", (work / "no_game_here").string() + "/");
    std::atomic<bool> done{false};
    window.run_worker([&] {
        hooks.resolve_region();
        done = true;
    });
    wait_until([&] { return done.load(); }, 30000);
    settle(1500);
    grab(&window, out + "/game-settings-error.png");

    // The launch prompt of the Chinese client.
    jx::write_setting("游戏", "游戏路径", game.string() + "/");
    done = false;
    window.run_worker([&] {
        hooks.resolve_region();
        done = true;
    });
    wait_until([&] { return done.load(); }, 30000);
    settle(800);
    window.show_main_window();
    QTimer::singleShot(800, [&] {
        if (QWidget* prompt = QApplication::activeModalWidget()) {
            const QRect r = window.frameGeometry();
            const QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
            std::printf("%s %s\n", pm.save(out + "/game-launch-prompt-over-window.png") ? "saved" : "FAILED",
                        qPrintable(out + "/game-launch-prompt-over-window.png"));
            grab(prompt, out + "/game-launch-prompt.png");
            if (auto* cancel = prompt->findChild<QAbstractButton*>(QStringLiteral("按钮_取消"))) cancel->click();
        }
    });
    if (auto* start = window.findChild<QAbstractButton*>(QStringLiteral("图形按钮_启动游戏"))) start->click();
    settle(300);
    window.wait_for_workers();
    return 0;
}
