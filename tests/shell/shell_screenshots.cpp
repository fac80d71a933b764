// Takes screenshots of the main window on each page and of the about window,
// for a person to look at. Run under an X server (see screenshots.sh) with
// JXBOX_SITE_BASE pointing at the demo site:
//   shell_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/ui/message_box.h"
#include "widgets/message_boxes_qt.h"

namespace {

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool grab(QWidget* w, const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect r = w->frameGeometry();
    const QPixmap pm = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    jx::install_qt_message_boxes();

    jx::box::ShellServices services;
    services.open_url = [](const std::string&) {};
    services.web_profile = jx::box::box_web_profile();
    services.shutdown = [] {};
    jx::box::MainWindow window(services);
    window.show();
    bool ready = false;
    QObject::connect(&window, &jx::box::MainWindow::startupFinished, [&] { ready = true; });
    window.start_startup_worker();
    wait_for([&] { return ready; }, 20000);
    settle(1500);  // the site configuration's elements
    grab(&window, out + "/main-start.png");

    struct Page {
        jx::box::MainWindow::Nav nav;
        const char* file;
        QWebEngineView* view;
    } pages[] = {
        {jx::box::MainWindow::Nav::Shouye, "main-home.png", window.home_view()},
        {jx::box::MainWindow::Nav::Chajian, "main-catalogue.png", window.catalogue_view()},
        {jx::box::MainWindow::Nav::Zhanji, "main-stats.png", nullptr},
        {jx::box::MainWindow::Nav::Guanli, "main-manage.png", nullptr},
        {jx::box::MainWindow::Nav::Shezhi, "main-settings.png", nullptr},
        {jx::box::MainWindow::Nav::Gongju, "main-tools.png", nullptr},
    };
    for (const auto& p : pages) {
        bool loaded = p.view == nullptr;
        QMetaObject::Connection c;
        if (p.view) c = QObject::connect(p.view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
        window.navigate(p.nav);
        wait_for([&] { return loaded; }, 20000);
        QObject::disconnect(c);
        settle(800);
        grab(&window, out + "/" + p.file);
    }

    window.apply_asia_layout();
    settle(300);
    grab(&window, out + "/main-asia-layout.png");
    window.apply_china_layout();

    QTimer::singleShot(800, [&] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            grab(about, out + "/about.png");
            about->close();
        }
    });
    window.open_about();

    window.wait_for_workers();
    return 0;
}
