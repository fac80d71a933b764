// Screenshots of the tools page and the statistics page for a person to look
// at (not a test): some switches on, one switch disabled after its package
// was missing, the E key with its red hint, a shout text and a picked
// emoticon; the statistics page with its hint. Offscreen; no network.
//   tools_screenshots <output folder>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <cstdio>
#include <thread>

#include "box/game/game_state.h"
#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/platform/paths.h"
#include "box/tools/stats_page.h"
#include "box/tools/tools_page.h"
#include "common/ui/message_box.h"
#include "tests/tools/tools_world.h"

namespace stdfs = std::filesystem;
using namespace jx::box::tools;

namespace {

QWidget* page_container(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setGeometry(0, 0, 878, 601);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor(0xf4, 0xf6, 0xf9));
    page->setPalette(pal);
    return page;
}

}  // namespace

int main(int argc, char** argv) {
    jxtest::set_test_environment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QFont f(QStringLiteral("Noto Sans CJK SC"));
    f.setPixelSize(12);
    QApplication::setFont(f);
    const stdfs::path out = argc > 1 ? stdfs::path(argv[1]) : stdfs::path("docs/screenshots");
    stdfs::create_directories(out);
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);

    jxtest::ToolsWorld w;
    stdfs::create_directories(w.mods);
    w.write_full_archive("wotjihui");
    jxtest::write_bytes(w.record("yuncai"), "\\particles\\a\\cloud1.xml\r\n");
    jxtest::write_bytes(w.record("wotquwu"), "\\fx\\wotquwu.xml\r\n");
    jxtest::write_bytes(w.record("wotTopAd"), "\\fx\\wotTopAd.xml\r\n");
    w.write_bwt("KEY_E");
    w.write_observed("我在{cell}亮了！【快来支援我】Tarvel盒子");

    QWidget window;
    window.resize(878, 601);
    QWidget* page = page_container(&window);
    auto* label = new QLabel(&window);
    label->hide();
    auto* bar = new QProgressBar(&window);
    bar->hide();
    ToolsServices s;
    s.program_folder = [&] { return w.program; };
    s.game_folder = [&] { return w.game; };
    s.mod_folder = [&] { return w.mods; };
    auto* area = new ToolsArea({&window, page, label, bar}, std::move(s), &window);
    window.show();
    std::thread([area] { area->open_page_work(); }).join();
    QTest::qWait(50);

    // One package is missing from the archive: its switch ends disabled.
    auto* failing = window.findChild<QCheckBox*>(QStringLiteral("选择框_坦克击毁效果"));
    QTest::mouseClick(failing, Qt::LeftButton, {}, QPoint(6, failing->height() / 2));
    QElapsedTimer t;
    t.start();
    while (area->switch_running() && t.elapsed() < 10000) QTest::qWait(10);
    QTest::qWait(50);
    QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("图形按钮_微笑")), Qt::LeftButton);
    QTest::qWait(50);
    window.grab().save(QString::fromStdString((out / "tools-page.png").string()));

    QWidget stats_window;
    stats_window.resize(878, 601);
    QWidget* stats = page_container(&stats_window);
    new StatsPage({stats, [](const std::string&) {}, "http://127.0.0.1:18080/wot/index.html"}, &stats_window);
    stats_window.show();
    QTest::qWait(50);
    stats_window.grab().save(QString::fromStdString((out / "stats-page.png").string()));

    // The tools page inside the box's main window, wired as the box wires it
    // (no download manager here: the archive is there already).
    jx::platform::set_program_folder(w.program);
    {
        jx::box::game::GameState game;
        game.set_game_folder(w.game);
        game.set_game_version("1.0");
        jx::box::ShellServices services;
        services.open_url = [](const std::string&) {};
        services.shutdown = [] {};
        jx::box::account::AccountState account;
        jx::box::downloads::DownloadManager manager(game, {});
        jx::box::MainWindow main_window(services);
        jx::box::BoxShared box{game, account, services.site, main_window.workers(), manager};
        jx::box::PageHooks hooks;
        jx::box::wire_tools_area(box, main_window, services.open_url, hooks);
        main_window.set_page_hooks(hooks);
        main_window.show();
        main_window.navigate(jx::box::MainWindow::Nav::Tools);
        main_window.wait_for_workers();
        QTest::qWait(200);
        main_window.grab().save(QString::fromStdString((out / "box-main-tools.png").string()));
        std::printf("%s\n", (out / "box-main-tools.png").c_str());
    }

    jx::set_message_boxes(nullptr);
    std::printf("%s\n%s\n", (out / "tools-page.png").c_str(), (out / "stats-page.png").c_str());
    return 0;
}
