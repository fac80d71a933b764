// Takes screenshots of the main window on each page and of the about window,
// for a person to look at. Run under an X server (see screenshots.sh) with
// JXBOX_SITE_BASE pointing at the demo site:
//   shell_screenshots <output folder>
#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/ui/message_box.h"
#include "widgets/message_boxes_qt.h"

#include "tests/support/screen_grab.h"

namespace {

using jxtest::grab;
using jxtest::settle;
using jxtest::wait_until;

}  // namespace

// A command line without the output folder ends here with exit code 2, before any application or
// window exists.
int main(int argc, char** argv) {
    if (!jxtest::has_arguments(argc, argv, 1, "<output folder>")) return 2;
    jxtest::ScreenshotApp app(argc, argv);
    const QString out = app.out();
    jx::install_qt_message_boxes();

    // Opening a link and shutting down are empty, so clicks made for the pictures open nothing and
    // end nothing; only the web profile is the box's own, so the two web views can load the demo
    // site named by JXBOX_SITE_BASE.
    jx::box::ShellServices services;
    services.open_url = [](const std::string&) {};
    services.web_profile = jx::box::box_web_profile();
    services.shutdown = [] {};
    jx::box::MainWindow window(services);
    window.show();
    bool ready = false;
    // Connected before the worker starts, so a quick start-up cannot emit the signal before anyone
    // listens.
    QObject::connect(&window, &jx::box::MainWindow::startupFinished, [&] { ready = true; });
    window.start_startup_worker();
    // The result of the wait is not checked: a start-up slower than 20 s still gets its picture,
    // of whatever the window shows by then.
    wait_until([&] { return ready; }, 20000);
    settle(1500);  // the site configuration's elements
    grab(&window, out + "/main-start.png");

    struct Page {
        jx::box::MainWindow::Nav nav;
        const char* file;
        QWebEngineView* view;
    } pages[] = {
        {jx::box::MainWindow::Nav::Home, "main-home.png", window.home_view()},
        {jx::box::MainWindow::Nav::Catalogue, "main-catalogue.png", window.catalogue_view()},
        {jx::box::MainWindow::Nav::Stats, "main-stats.png", nullptr},
        {jx::box::MainWindow::Nav::Manage, "main-manage.png", nullptr},
        {jx::box::MainWindow::Nav::Settings, "main-settings.png", nullptr},
        {jx::box::MainWindow::Nav::Tools, "main-tools.png", nullptr},
    };
    for (const auto& p : pages) {
        // Pages without a web view count as loaded at once. For the two with a view, any
        // loadFinished, successful or not, ends the wait. The connection is made before navigate
        // so that a fast load is not missed, and it is dropped afterwards because the lambda
        // refers to this pass's own loaded flag.
        bool loaded = p.view == nullptr;
        QMetaObject::Connection c;
        if (p.view) c = QObject::connect(p.view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        window.navigate(p.nav);
        wait_until([&] { return loaded; }, 20000);
        QObject::disconnect(c);
        settle(800);
        grab(&window, out + "/" + p.file);
    }

    // Menu b from the menu button, menu a as the tray shows it.
    QMetaObject::invokeMethod(window.findChild<QAbstractButton*>(QStringLiteral("图形按钮_菜单")), "click");
    settle(600);
    {
        // Menu b can reach past the window's frame, so the grab is of the whole screen (window id
        // 0), cut to the union of the frame and the menu in screen coordinates.
        const QRect r = window.frameGeometry().united(window.menu_b()->geometry());
        const QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        std::printf("%s %s\n", pm.save(out + "/menu-b.png") ? "saved" : "FAILED", qPrintable(out + "/menu-b.png"));
    }
    window.menu_b()->hide();
    // Menu a pops up at a point inside the window, so the window grab below contains it.
    window.menu_a()->popup(window.mapToGlobal(QPoint(700, 300)));
    settle(600);
    grab(&window, out + "/menu-a.png");
    window.menu_a()->hide();

    // The Asia layout is shot and then undone, so the later pictures show the China layout.
    window.apply_asia_layout();
    settle(300);
    grab(&window, out + "/main-asia-layout.png");
    window.apply_china_layout();

    // open_about shows the about window modally and returns only when it closes, so this timer is
    // set first; it fires inside the modal loop, 800 ms later so that the window has painted, then
    // grabs and closes it.
    QTimer::singleShot(800, [&] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            grab(about, out + "/about.png");
            about->close();
        }
    });
    window.open_about();

    // Hiding to the notification area, where one exists (trayer under Xvfb).
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // The screen grab after a second shows any balloon from hiding, and the double click on
        // the icon is expected to bring the window back; both outcomes are printed instead of
        // checked.
        window.hide_to_tray();
        settle(1000);
        std::printf("close button: window %s\n", window.isVisible() ? "still visible" : "hidden to the tray");
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        std::printf("%s %s\n", screen.save(out + "/tray-balloon.png") ? "saved" : "FAILED", qPrintable(out + "/tray-balloon.png"));
        window.tray_event(QSystemTrayIcon::DoubleClick);
        settle(500);
        std::printf("double click on the tray icon: window %s\n", window.isVisible() ? "shown again" : "still hidden");
    } else {
        std::printf("no notification area: the close button minimises\n");
    }

    // Background workers are waited for before main returns and the window is destroyed.
    window.wait_for_workers();
    return 0;
}
