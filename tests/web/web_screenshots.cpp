// Screenshots of the catalogue page against the demo site and of the bottom
// strip during a plug-in download, for a person to look at. Run under an X
// server (see screenshots.sh) with JXBOX_SITE_BASE pointing at the demo site:
//   web_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWebEngineView>

#include <cstdio>
#include <functional>

#include "box/downloads/download_manager.h"
#include "box/game/game_state.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "site/http_client.h"
#include "box/web/web_area.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "widgets/message_boxes_qt.h"

#include "tests/support/screen_grab.h"

using jxtest::grab;
using jxtest::settle;
using jxtest::wait_until;

int main(int argc, char** argv) {
    if (!jxtest::has_arguments(argc, argv, 1, "<output folder>")) return 2;
    jxtest::ScreenshotApp app(argc, argv);
    const QString out = app.out();
    jx::install_qt_message_boxes();

    jx::write_setting("worldoftanks", "server", "china");
    const auto program = jx::platform::program_folder();
    jx::box::game::GameState game;
    game.set_game_folder(program / "game");
    game.set_download_folder(program / "JXW");

    jx::box::ShellServices services;
    services.open_url = [](const std::string&) {};
    services.web_profile = jx::box::box_web_profile();
    services.shutdown = [] {};
    jx::box::account::AccountState account;
    jx::box::downloads::DownloadManager manager(game, jx::box::box_download_env({}));
    jx::box::MainWindow window(services);
    jx::box::BoxShared box{game, account, services.site, window.workers(), manager};
    jx::box::PageHooks hooks;
    jx::box::web::WebArea* area = jx::box::wire_web_area(box, window, hooks);
    window.set_page_hooks(hooks);
    window.show();

    bool loaded = false;
    QObject::connect(window.catalogue_view(), &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
    window.navigate(jx::box::MainWindow::Nav::Catalogue);
    wait_until([&] { return loaded; }, 20000);
    settle(800);
    grab(&window, out + "/downloads-catalogue.png");

    // A plug-in's detail page, then its download link, slowed down so the
    // strip can be seen at work.
    loaded = false;
    window.catalogue_view()->setUrl(QUrl(QString::fromStdString(jx::site::site_url("/plus/view.php?aid=4"))));
    wait_until([&] { return loaded && !area->title().get().empty(); }, 20000);
    jx::site::http_request(jx::site::site_url("/__control/throttle?bps=700"));
    area->manager().start({jx::site::site_url("/plus/download.php?aid=4"), {}, area->title().get()});
    wait_until([&] { return area->manager().percentage() >= 35; }, 30000);
    settle(300);
    grab(&window, out + "/downloads-progress.png");
    std::printf("label: %s\n", qPrintable(window.findChild<QLabel*>(QStringLiteral("标签_进度"))->text()));

    std::printf("%s\n", area->manager().busy() ? "cancelled while running" : "the download had ended before the cancel");
    area->manager().cancel();
    settle(800);
    grab(&window, out + "/downloads-cancelled.png");
    area->manager().wait_idle(10000);
    jx::site::http_request(jx::site::site_url("/__control/throttle?bps=0"));
    return 0;
}
