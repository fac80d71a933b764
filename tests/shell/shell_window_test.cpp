// The main window under the offscreen platform: controls by name, place and
// size; navigation and page actions; layouts; settings page; the start-up
// sequence with its loading animation; menus, tray handler, about window;
// hiding and showing; the game watch; the site configuration's elements.
#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QWebEngineView>

#include <thread>

#include "box/shell/process_functions.h"
#include "box/tools/stats_page.h"
#include "box/shell/single_instance.h"
#include "jx/build_config.h"
#include "common/settings/settings.h"
#include "tests/shell/test_processes.h"
#include "tests/shell/window_fixture.h"
#include "widgets/picture_button.h"

namespace {

using jx::box::MainWindow;
using jxtest::wait_until;
using jxtest::WindowWorld;

// Builds a QString from a UTF-8 literal, so object names and captions written in the source
// compare with the text Qt holds.
QString u(const char* s) { return QString::fromUtf8(s); }

// True when any request the demo site logged equals the given text exactly, in the form "GET
// /wothome/html/help/".
bool site_got(WindowWorld& w, const std::string& request) {
    for (const auto& r : w.site.requests())
        if (r == request) return true;
    return false;
}

// ---- Controls ---------------------------------------------------------------

TEST(ShellMainWindowControls, EveryControlHasItsNamePlaceAndSize) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // Size and place of the window itself: 1016 by 730 at 50,50, frameless.
    EXPECT_EQ(win.size(), QSize(1016, 730));
    EXPECT_EQ(win.pos(), QPoint(50, 50));
    EXPECT_EQ(win.windowTitle(), u("Tarvel坦克世界盒子"));
    EXPECT_TRUE(win.windowFlags() & Qt::FramelessWindowHint);

    // Place (in the parent the Part-level tables give) and size; -1: size free.
    const struct {
        const char* name;
        int x, y, w, h;
    } controls[] = {
        {"图片框1", 8, 8, 23, 23},
        {"透明标签_标题", 36, 12, 108, 16},
        {"图形按钮_菜单", 912, 7, 28, 28},
        {"图形按钮_min", 950, 6, 28, 28},
        {"图形按钮_close", 978, 6, 28, 28},
        {"图片框_头像", 10, 40, 120, 120},
        {"透明标签_头像", 10, 40, 120, 120},
        {"透明标签_用户名", 12, 170, 112, 16},
        {"透明标签_更新数量", 112, 337, 16, 16},
        {"透明标签_版本号", 15, 672, 112, 16},
        {"透明标签_插件版本", 15, 697, 112, 16},
        {"图形按钮_网吧特权", -3, 624, 140, 40},
        {"选择夹_Show", 137, 40, 878, 648},
        {"外形框1", 137, 641, 880, 99},
        {"透明标签_TarvelQQ群", 23, 40, 159, 18},
        {"标签_进度", 197, 20, 306, 18},
        {"进度条_进度", 194, 44, 312, 13},
        {"按钮_取消下载", 517, 35, 48, 24},
        {"选择框_纯净端", 517, 39, 60, 24},
        {"组合框_服务器选择", 587, 40, 76, 20},
        {"图形按钮_启动游戏", 680, 0, 199, 90},
        {"透明标签_顶部广告", 468, 12, -1, -1},
    };
    // Place is checked for every control and size only when w is not negative; ASSERT_NE ends the
    // test at the first missing name, before its null pointer is used.
    for (const auto& c : controls) {
        QWidget* widget = w.find<QWidget>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->pos(), QPoint(c.x, c.y)) << c.name;
        if (c.w >= 0) {
            EXPECT_EQ(widget->size(), QSize(c.w, c.h)) << c.name;
        }
    }
    // The bottom strip's controls sit in the strip.
    EXPECT_EQ(w.find<QWidget>("标签_进度")->parentWidget(), w.find<QWidget>("外形框1"));

    const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"透明标签_标题", "Tarvel坦克世界盒子"}, {"透明标签_用户名", "欢迎使用Tarvel盒子！"},
        {"透明标签_更新数量", "0"},              {"透明标签_版本号", "程序版本：2.8.9.3"},
        {"透明标签_插件版本", "插件版本：获取中..."}, {"透明标签_TarvelQQ群", "读取中..."},
        {"标签_进度", "已就绪："},               {"透明标签_登录", "[登录]"},
        {"透明标签_注销", "[注销]"},             {"透明标签_注册", "[注册]"},
    };
    for (const auto& t : texts) EXPECT_EQ(w.find<QLabel>(t.name)->text(), u(t.text)) << t.name;
    EXPECT_EQ(w.find<QAbstractButton>("按钮_取消下载")->text(), u("取消"));
    EXPECT_EQ(w.find<QAbstractButton>("选择框_纯净端")->text(), u("纯净端"));
    auto* combo = w.find<QComboBox>("组合框_服务器选择");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), u("国服插件"));
    EXPECT_EQ(combo->itemText(1), u("亚服插件"));
    // The version number, also shown in the version label checked above.
    EXPECT_EQ(win.box_version(), "2.8.9.3");

    // Seven pages, named containers; the home and catalogue pages hold their
    // web views.
    auto* tabs = w.find<QTabWidget>("选择夹_Show");
    // The stats page is the last tab, index 6, although its button is second in the left column;
    // kNav below relies on this order.
    ASSERT_EQ(tabs->count(), 7);
    const char* pages[7] = {"page_home", "page_catalogue", "page_duowan", "page_manage",
                            "page_settings", "page_tools", "page_stats"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(tabs->widget(i)->objectName(), u(pages[i]));
    EXPECT_EQ(tabs->tabText(0), u("首页"));
    EXPECT_EQ(tabs->tabText(2), u("多玩"));
    EXPECT_EQ(w.find<QWebEngineView>("超文本浏览框1")->parentWidget(), tabs->widget(0));
    EXPECT_EQ(w.find<QWebEngineView>("超文本浏览框_插件")->parentWidget(), tabs->widget(1));
    // The home view offers no context menu.
    EXPECT_EQ(w.find<QWebEngineView>("超文本浏览框1")->contextMenuPolicy(), Qt::NoContextMenu);

    // The settings page: its check boxes and the game-path group.
    QWidget* settings = tabs->widget(4);
    const struct {
        const char* name;
        const char* text;
    } checks[] = {{"选择框_显示安装", "显示安装窗口"}, {"选择框_自动更新", "自动更新插件"}, {"选择框_弹出界面", "自动弹出"}};
    for (const auto& c : checks) {
        auto* box = settings->findChild<QCheckBox*>(u(c.name));
        ASSERT_NE(box, nullptr) << c.name;
        EXPECT_EQ(box->text(), u(c.text));
    }
    // The game-path group is the game area's container; the area fills it.
    auto* group = settings->findChild<QGroupBox*>(u("分组框1"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), u(" 设置游戏路径 "));
    // The group found by name is the same object the window hands out as game_path_group.
    EXPECT_EQ(group, win.game_path_group());

    // Timers idle until code gives them a period.
    for (const char* name : {"时钟_坦克开始", "时钟_坦克结束", "时钟_加载中"}) {
        // Right after the window is made, all three timers exist but none runs.
        auto* t = win.findChild<QTimer*>(u(name));
        ASSERT_NE(t, nullptr) << name;
        EXPECT_FALSE(t->isActive()) << name;
    }
}

// Every pair in a row is compared, not only neighbours: six header controls make 15 pairs, five
// bottom-strip controls make 10.
TEST(ShellMainWindowControls, NothingOverlapsInTheHeaderAndTheBottomStrip) {
    WindowWorld w;
    w.make_window();
    // Visible neighbours that must not cover each other.
    const std::vector<std::vector<const char*>> rows = {
        {"图片框1", "透明标签_标题", "透明标签_注册", "图形按钮_菜单", "图形按钮_min", "图形按钮_close"},
        {"透明标签_TarvelQQ群", "进度条_进度", "选择框_纯净端", "组合框_服务器选择", "图形按钮_启动游戏"},
    };
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i)
            for (size_t j = i + 1; j < row.size(); ++j)
                EXPECT_FALSE(w.find<QWidget>(row[i])->geometry().intersects(w.find<QWidget>(row[j])->geometry()))
                    << row[i] << " / " << row[j];
}

// ---- Navigation -------------------------------------------------------------

struct NavCase {
    const char* button;
    int page;
};
// Each navigation button with the tab index it selects; the stats button selects tab 6.
const NavCase kNav[] = {{"图形按钮_shouye", 0}, {"图形按钮_chajian", 1}, {"图形按钮_zhanji", 6},
                        {"图形按钮_guanli", 3}, {"图形按钮_shezhi", 4}, {"图形按钮_gongju", 5}};

// After each click exactly one button is checked, the one clicked, whatever was checked before.
TEST(ShellNavigation, EachButtonChecksItselfAloneAndSelectsItsPage) {
    WindowWorld w;
    w.make_window();
    auto* tabs = w.find<QTabWidget>("选择夹_Show");
    for (const auto& c : kNav) {
        auto* button = w.find<QAbstractButton>(c.button);
        ASSERT_NE(button, nullptr) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(tabs->currentIndex(), c.page) << c.button;
        for (const auto& other : kNav)
            EXPECT_EQ(w.find<QAbstractButton>(other.button)->isChecked(), other.button == c.button)
                << c.button << " then " << other.button;
    }
}

TEST(ShellNavigation, HomeButtonOpensTheSitesHelpPage) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_shouye"), Qt::LeftButton);
    // The view's address is set at once by the click; the request reaches the site later, so it is
    // waited for up to 20 s.
    EXPECT_EQ(win.home_view()->url().toString().toStdString(), w.site.base() + "/wothome/html/help/");
    EXPECT_TRUE(wait_until([&] { return site_got(w, "GET /wothome/html/help/"); }, 20000));
}

TEST(ShellWebViews, OnTheScreenWithTheWindowsFirstFrame) {
    WindowWorld w;
    // The window is made directly instead of through make_window, so the test decides when it is
    // shown.
    w.window = std::make_unique<MainWindow>(w.services());
    MainWindow& win = *w.window;
    // Built, and part of the window when it is shown: the home view is on
    // the screen as soon as the window is (one composition of the window
    // before the home page loads, not one without the views and one with).
    EXPECT_FALSE(win.home_view()->isHidden());
    EXPECT_FALSE(win.catalogue_view()->isHidden());
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    EXPECT_TRUE(win.home_view()->isVisible());
    // The catalogue's view is ready for its page, which is not the one shown.
    EXPECT_FALSE(win.catalogue_view()->isVisible());
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_shouye"), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return site_got(w, "GET /wothome/html/help/"); }, 20000));
}

TEST(ShellWebViews, TheHomePageStartsWithNothingLoadedBeforeTheWindowIsShownAndTheWindowIsNeverMadeAgain) {
    // Nothing opened: the page starts as the window is built (the view has
    // the engine's widget), with nothing loaded and no request to the site.
    // The window's native window, made when it is shown, is the same once
    // the views draw their pages: a page started after the window is on the
    // screen made Qt destroy it and make it again (the window vanished and
    // came back).
    {
        WindowWorld w;
        w.window = std::make_unique<MainWindow>(w.services());
        MainWindow& win = *w.window;
        // A focus proxy on the view means the engine's widget, and so the page, already exists.
        EXPECT_NE(win.home_view()->focusProxy(), nullptr) << "the page was not started";
        EXPECT_TRUE(win.home_view()->url().isEmpty());
        int loads = 0;
        QObject::connect(win.home_view(), &QWebEngineView::loadStarted, [&] { ++loads; });
        win.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
        // The native window id right after the window is exposed; a later different id would mean
        // Qt destroyed and made the window again.
        const WId first = win.winId();
        EXPECT_TRUE(wait_until([&] { return win.home_view()->isVisible(); }, 5000));
        // Half a second gives any unasked load time to start before the count is read.
        QTest::qWait(500);
        EXPECT_EQ(loads, 0);
        EXPECT_EQ(win.winId(), first);
        EXPECT_TRUE(w.site.requests().empty());
        // The catalogue's page, started later, does not make it again either.
        QTest::mouseClick(w.find<QAbstractButton>("图形按钮_chajian"), Qt::LeftButton);
        // The catalogue request is taken from the view's own address without scheme and host,
        // keeping path and query, the form the site logs.
        const std::string catalogue =
            "GET " + win.catalogue_view()->url().toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString();
        EXPECT_TRUE(wait_until([&] { return site_got(w, catalogue); }, 20000)) << catalogue;
        QTest::qWait(300);
        EXPECT_EQ(win.winId(), first);
    }
    // The start-up opened the home page before the first frame: it stays.
    {
        WindowWorld w;
        w.window = std::make_unique<MainWindow>(w.services());
        MainWindow& win = *w.window;
        // The home page is opened before show, as a start-up that finishes first would do.
        win.navigate(MainWindow::Nav::Home);
        win.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
        EXPECT_TRUE(wait_until([&] { return win.home_view()->isVisible(); }, 5000));
        EXPECT_TRUE(wait_until([&] { return site_got(w, "GET /wothome/html/help/"); }, 20000));
        QTest::qWait(200);
        EXPECT_EQ(win.home_view()->url().toString().toStdString(), w.site.base() + "/wothome/html/help/");
    }
}

TEST(ShellNavigation, CatalogueButtonOpensTheListOfTheRegion) {
    const struct {
        const char* region;
        const char* path;
    } cases[] = {{"china", "/wot"}, {"asia", "/plus/list.php?tid=14"}, {"", "/plus/list.php?tid=14"}};
    for (const auto& c : cases) {
        WindowWorld w;
        // The region is written before the window is made, into the isolated home's settings.
        jx::write_setting("worldoftanks", "server", c.region);
        MainWindow& win = w.make_window();
        QTest::mouseClick(w.find<QAbstractButton>("图形按钮_chajian"), Qt::LeftButton);
        EXPECT_EQ(win.catalogue_view()->url().toString().toStdString(), w.site.base() + c.path) << c.region;
        EXPECT_TRUE(wait_until([&] { return site_got(w, std::string("GET ") + c.path); }, 20000)) << c.region;
    }
}

TEST(ShellNavigation, StatsButtonPutsTheGreyHintIntoTheNameBox) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // The statistics page as the tools area builds it, and the page action
    // it hands the frame.
    jx::box::tools::StatsPage stats({win.stats_page_container(), [](const std::string&) {}, "http://rank.invalid/"});
    jx::box::PageHooks hooks;
    hooks.open_stats_page = [&stats] { stats.reset_hint(); };
    win.set_page_hooks(hooks);
    auto* edit = win.stats_page_container()->findChild<QLineEdit*>(u("编辑框_战绩查询"));
    ASSERT_NE(edit, nullptr);
    // Black text in the name box, as after the player typed; the click must reset both the text
    // and its colour to grey 128,128,128.
    edit->setText(u("Tank_01"));
    QPalette black = edit->palette();
    black.setColor(QPalette::Text, Qt::black);
    edit->setPalette(black);
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_zhanji"), Qt::LeftButton);
    EXPECT_EQ(edit->text(), u(" 昵称必须完整，字母区分大小写"));
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(128, 128, 128));
}

TEST(ShellNavigation, ManagementAndToolsButtonsRunTheirPagesWork) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // Atomics, because the tools hook runs on another thread, as the last check shows.
    std::atomic<int> management{0};
    std::atomic<bool> tools_ran{false};
    std::atomic<bool> tools_on_gui_thread{true};
    const auto gui = std::this_thread::get_id();
    // The first hook in brace order is the management page's, the second the tools page's, as the
    // clicks below show.
    win.set_page_hooks({[&] { ++management; },
                        [&] {
                            tools_on_gui_thread = std::this_thread::get_id() == gui;
                            tools_ran = true;
                        }});
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_guanli"), Qt::LeftButton);
    // The management hook has already run once when the click returns, with no wait: it runs
    // during the click on the GUI thread.
    EXPECT_EQ(management.load(), 1);
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_gongju"), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return tools_ran.load(); }));
    // The tools hook ran, but not on the GUI thread.
    EXPECT_FALSE(tools_on_gui_thread.load());
}

TEST(ShellLayouts, ChinaAndAsiaArrangeTheLeftColumn) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // The management page's control of the China arrangement, shown and
    // hidden through the page action the plug-in area hands the frame.
    auto* manage = w.find<QTabWidget>("选择夹_Show")->widget(3);
    // A label on the management page plays the control shown only in the China arrangement; the
    // region_layout hook shows and hides it.
    auto* clear_duowan = new QLabel(u("清空多玩"), manage);
    clear_duowan->setObjectName(u("透明标签_清空多玩"));
    std::vector<bool> arrangements;
    jx::box::PageHooks hooks;
    hooks.region_layout = [&](bool china) {
        arrangements.push_back(china);
        clear_duowan->setVisible(china);
    };
    win.set_page_hooks(hooks);
    // The page gets the arrangement the column already has (China at first).
    EXPECT_EQ(arrangements, std::vector<bool>{true});

    struct Place {
        const char* name;
        bool visible;
        int top;
    };
    // China: six buttons 40 px apart, from 206 to 406; the update count label at 337 sits on the
    // management button, whose top is 326.
    const Place china[] = {{"图形按钮_shouye", true, 206}, {"图形按钮_zhanji", true, 246}, {"图形按钮_chajian", true, 286},
                           {"图形按钮_guanli", true, 326}, {"图形按钮_gongju", true, 366}, {"图形按钮_shezhi", true, 406},
                           {"透明标签_更新数量", true, 337}};
    // Asia: stats and tools are hidden, the catalogue button moves up to 246 and management to
    // 286; the count label keeps its 11 px offset from management, 286 + 11 = 297.
    const Place asia[] = {{"图形按钮_shouye", true, 206}, {"图形按钮_zhanji", false, 246}, {"图形按钮_chajian", true, 246},
                          {"图形按钮_guanli", true, 286}, {"图形按钮_gongju", false, 311}, {"图形按钮_shezhi", true, 326},
                          {"透明标签_更新数量", true, 297}};
    auto check = [&](const Place* places, size_t n, const char* layout) {
        for (size_t i = 0; i < n; ++i) {
            QWidget* c = w.find<QWidget>(places[i].name);
            EXPECT_EQ(c->isVisible(), places[i].visible) << layout << " " << places[i].name;
            // Hidden controls keep an unchecked place, except the tools button, whose hidden top
            // of 311 is checked too.
            if (places[i].visible || std::string(places[i].name) == "图形按钮_gongju") {
                EXPECT_EQ(c->y(), places[i].top) << layout << " " << places[i].name;
            }
            // Every navigation button, named with this prefix, keeps x -3 and size 140 by 40 in
            // both layouts.
            if (std::string(places[i].name).rfind("图形按钮_", 0) == 0) {
                EXPECT_EQ(c->x(), -3);
                EXPECT_EQ(c->size(), QSize(140, 40));
            }
        }
    };
    check(china, std::size(china), "china");
    win.apply_asia_layout();
    check(asia, std::size(asia), "asia");
    // isVisibleTo the page checks the label's own state; isVisible would be false anyway because
    // the page is not the current tab.
    EXPECT_FALSE(clear_duowan->isVisibleTo(manage));
    // The privilege button is hidden in the Asia layout.
    EXPECT_FALSE(w.find<QWidget>("图形按钮_网吧特权")->isVisible());
    win.apply_china_layout();
    check(china, std::size(china), "china again");
    EXPECT_TRUE(clear_duowan->isVisibleTo(manage));
    // The hook ran once per change: true at set_page_hooks, false for Asia, true for China again.
    EXPECT_EQ(arrangements, (std::vector<bool>{true, false, true}));
}

// ---- Settings page ----------------------------------------------------------

TEST(ShellSettingsPage, OpeningItSyncsTheBoxesWithTheFileOnAWorker) {
    const struct {
        bool empty_file;
        bool ticked;
    } cases[] = {{true, true}, {false, false}};
    for (const auto& c : cases) {
        WindowWorld w;
        if (!c.empty_file) {
            jx::write_setting("安装", "显示类型", "1");
            jx::write_setting("自动更新", "插件更新", "假");
            jx::write_setting("其它设置", "autopopup", "false");
        }
        MainWindow& win = w.make_window();
        auto* show = w.find<QCheckBox>("选择框_显示安装");
        auto* update = w.find<QCheckBox>("选择框_自动更新");
        auto* popup = w.find<QCheckBox>("选择框_弹出界面");
        // Start from the opposite state, so the sync has to change each box.
        for (auto* b : {show, update, popup}) b->setChecked(!c.ticked);
        QTest::mouseClick(w.find<QAbstractButton>("图形按钮_shezhi"), Qt::LeftButton);
        EXPECT_TRUE(wait_until([&] {
            return show->isChecked() == c.ticked && update->isChecked() == c.ticked && popup->isChecked() == c.ticked;
        }));
        // Workers are waited for before the file is read, so any write they make is finished.
        win.wait_for_workers();
        jx::SettingsFile file(w.env.settings_file());
        // The empty file now holds the defaults, so opening the page wrote them.
        EXPECT_EQ(file.read_setting("安装", "显示类型"), c.empty_file ? "0" : "1");
        EXPECT_EQ(file.read_setting("自动更新", "插件更新"), c.empty_file ? "真" : "假");
        EXPECT_EQ(file.read_setting("其它设置", "autopopup"), c.empty_file ? "true" : "false");
        // Setting the boxes wrote nothing of its own: the watch was not armed.
        EXPECT_FALSE(win.findChild<QTimer*>(u("时钟_坦克开始"))->isActive());
    }
}

TEST(ShellSettingsPage, EachClickWritesItsSettingAtOnce) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // The page is opened first so the boxes show the file; with a fresh home the auto-popup box
    // ends up ticked.
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_shezhi"), Qt::LeftButton);
    win.wait_for_workers();
    auto* start_watch = win.findChild<QTimer*>(u("时钟_坦克开始"));
    auto* popup = w.find<QCheckBox>("选择框_弹出界面");
    ASSERT_TRUE(wait_until([&] { return popup->isChecked(); }));

    const struct {
        const char* box;
        const char* section;
        const char* key;
        const char* off;
        const char* on;
    } cases[] = {{"选择框_显示安装", "安装", "显示类型", "1", "0"},
                 {"选择框_自动更新", "自动更新", "插件更新", "假", "真"},
                 {"选择框_弹出界面", "其它设置", "autopopup", "false", "true"}};
    // The install-window setting is inverted: ticked stores "0", cleared stores "1"; the other two
    // store "真"/"假" and "true"/"false".
    for (const auto& c : cases) {
        auto* box = w.find<QCheckBox>(c.box);
        // click, unlike setChecked, runs the handler; the setting is read straight after, with no
        // wait, so it is written during the click.
        box->click();  // ticked -> cleared
        EXPECT_EQ(jx::read_setting(c.section, c.key), c.off) << c.box;
        box->click();
        EXPECT_EQ(jx::read_setting(c.section, c.key), c.on) << c.box;
    }
    // "自动弹出" also arms and stops the start watch.
    EXPECT_TRUE(start_watch->isActive());
    EXPECT_EQ(start_watch->interval(), 1000);
    popup->click();
    EXPECT_FALSE(start_watch->isActive());
}

// ---- Start-up sequence ------------------------------------------------------

TEST(ShellStartupSequence, RunsItsStepsInOrderAndEndsReady) {
    const struct {
        const char* autopopup;
        bool watch;
        const char* user;
    } cases[] = {{nullptr, true, ""}, {"true", true, ""}, {"false", false, ""}, {"TRUE", false, ""},
                 {nullptr, true, "player"}};
    for (const auto& c : cases) {
        WindowWorld w;
        if (c.autopopup) jx::write_setting("其它设置", "autopopup", c.autopopup);
        MainWindow& win = w.make_window();
        std::mutex m;
        std::vector<std::string> steps;
        // The hooks run on the worker, so the steps vector is guarded by the mutex.
        auto step = [&](const char* s) {
            std::lock_guard lock(m);
            steps.push_back(s);
        };
        jx::box::StartupHooks hooks;
        // sign_in_check answers the signed-in user's name; an empty name means nobody is signed
        // in.
        hooks.sign_in_check = [&] { step("sign_in_check"); return std::string(c.user); };
        hooks.resolve_region = [&] { step("resolve_region"); };
        hooks.refresh_sign_in_display = [&] { step("refresh_sign_in_display"); };
        hooks.count_updates = [&] { step("count_updates"); return 0; };
        hooks.auto_update = [&] { step("auto_update"); };
        bool finished = false;
        QObject::connect(&win, &MainWindow::startupFinished, [&] { finished = true; });
        win.start_startup_worker(hooks);
        ASSERT_TRUE(wait_until([&] { return finished; }));
        win.wait_for_workers();
        // Processes what the worker handed to the GUI thread, so the window's state is final
        // before it is checked.
        QCoreApplication::processEvents();
        // Signed in, the display is refreshed at once and again after the region.
        std::vector<std::string> expected{"sign_in_check", "resolve_region", "refresh_sign_in_display",
                                          "count_updates"};
        // For "player" the expected order becomes sign_in_check, refresh_sign_in_display,
        // resolve_region, refresh_sign_in_display, count_updates.
        if (*c.user) expected.insert(expected.begin() + 1, "refresh_sign_in_display");
        EXPECT_EQ(steps, expected) << c.user;
        EXPECT_EQ(w.find<QLabel>("标签_进度")->text(), u("已就绪："));
        EXPECT_FALSE(win.findChild<QTimer*>(u("时钟_加载中"))->isActive());
        auto* watch = win.findChild<QTimer*>(u("时钟_坦克开始"));
        EXPECT_EQ(watch->isActive(), c.watch) << (c.autopopup ? c.autopopup : "(missing)");
        if (c.watch) {
            EXPECT_EQ(watch->interval(), 1000);
        }
        EXPECT_NE(win.tray_icon(), nullptr);
        // The tooltip joins the title and the version with no space between them.
        EXPECT_EQ(win.tray_icon()->toolTip(), u("Tarvel坦克世界盒子2.8.9.3"));
        // The box's icon, in the sizes of the window's.
        EXPECT_FALSE(win.tray_icon()->icon().isNull());
        EXPECT_EQ(win.tray_icon()->icon().availableSizes(), win.windowIcon().availableSizes());
        EXPECT_TRUE(win.tray_icon()->icon().availableSizes().contains(QSize(16, 16)));
        // With no updates counted, no message box was shown.
        EXPECT_TRUE(w.boxes.shown().empty());
        // The progress bar got its rounded outline.
        EXPECT_FALSE(w.find<QProgressBar>("进度条_进度")->mask().isEmpty());
    }
}

TEST(ShellStartupSequence, StartedBeforeTheWindowIsShownItsWorkWaitsForTheShowAndOpensTheHomePageBeforeTheFirstFrame) {
    // The box starts the sequence and then shows its window: the sequence's
    // checks run while the window is being shown, and what it hands the
    // window runs on the GUI thread once it is shown, the home page's opening
    // before the window's first paint.
    WindowWorld w;
    w.window = std::make_unique<MainWindow>(w.services());
    MainWindow& win = *w.window;
    // Numbers events as they happen: first_paint takes the next number at the first paint of any
    // widget of the target window, home_opened when open_home_page runs, so home_opened below
    // first_paint means the page opened before the first frame. The filter returns false, so every
    // event still reaches its widget.
    struct Order : QObject {
        int next = 0, first_paint = -1, home_opened = -1;
        bool shown_when_opened = false;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint && first_paint < 0 && o->isWidgetType() &&
                static_cast<QWidget*>(o)->window() == target)
                first_paint = next++;
            return false;
        }
        QWidget* target = nullptr;
    } order;
    order.target = &win;
    // Installed on the application, since the first paint can go to any child widget of the
    // window.
    qApp->installEventFilter(&order);
    jx::box::PageHooks pages;
    pages.open_home_page = [&] {
        order.home_opened = order.next++;
        order.shown_when_opened = win.isVisible();
    };
    win.set_page_hooks(pages);
    jx::box::StartupHooks hooks;
    // As the game area does after its folder check: the page's opening is
    // handed to the GUI thread.
    hooks.resolve_region = [&win] { jx::Workers::post(&win, [&win] { win.navigate(MainWindow::Nav::Home); }); };
    bool finished = false;
    QObject::connect(&win, &MainWindow::startupFinished, [&] { finished = true; });
    win.start_startup_worker(hooks);
    // The worker has finished, but what it posted waits in the event queue, which nothing has
    // processed yet.
    win.wait_for_workers();
    // The whole sequence has run; nothing of it has reached the window.
    EXPECT_EQ(order.home_opened, -1);
    EXPECT_FALSE(finished);
    // No tray icon exists before the window is shown.
    EXPECT_EQ(win.tray_icon(), nullptr);
    win.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&win));
    ASSERT_TRUE(wait_until([&] { return finished && order.first_paint >= 0; }));
    qApp->removeEventFilter(&order);
    EXPECT_TRUE(order.shown_when_opened);
    EXPECT_GE(order.home_opened, 0);
    EXPECT_LT(order.home_opened, order.first_paint) << "the home page opened after the window's first frame";
    EXPECT_EQ(w.find<QLabel>("标签_进度")->text(), u("已就绪："));
    EXPECT_NE(win.tray_icon(), nullptr);
}

TEST(ShellStartupSequence, TheLoadingAnimationCyclesUntilReady) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    auto* label = w.find<QLabel>("标签_进度");
    std::atomic<bool> release{false};
    jx::box::StartupHooks hooks;
    // The worker is held in resolve_region until release is set, so the start-up stays running and
    // the animation keeps turning.
    hooks.resolve_region = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    win.start_startup_worker(hooks);
    std::vector<QString> seen;
    // Records each caption that differs from the last one seen, until seven are seen or 10 s pass.
    wait_until([&] {
        if (seen.empty() || seen.back() != label->text()) seen.push_back(label->text());
        return seen.size() >= 7;
    }, 10000);
    // One caption every 200 ms, so seven captions take about 1.4 s.
    EXPECT_EQ(win.findChild<QTimer*>(u("时钟_加载中"))->interval(), 200);
    release = true;
    // At least six, the wait having possibly stopped at its time limit; after an optional leading
    // ready caption, the k-th caption must be cycle[k % 4], so seen[5] with i starting at 1 is k =
    // 4, the first frame again.
    ASSERT_GE(seen.size(), 6u);
    // The first caption may still be "已就绪：" from before the worker started.
    size_t i = seen.front() == u("已就绪：") ? 1 : 0;
    const QString cycle[4] = {u("软件启动中 -- "), u("软件启动中  \\ "), u("软件启动中  | "), u("软件启动中  / ")};
    for (size_t k = 0; i < seen.size(); ++i, ++k) EXPECT_EQ(seen[i], cycle[k % 4]) << k;
    EXPECT_TRUE(wait_until([&] { return label->text() == u("已就绪："); }));
    EXPECT_FALSE(win.findChild<QTimer*>(u("时钟_加载中"))->isActive());
}

TEST(ShellStartupSequence, UpdatesWaitingStartTheAutomaticUpdateOnlyWhenSignedIn) {
    const struct {
        const char* user;
        const char* setting;
        bool updates;
        bool message;
        // Signed in with updates on: notice, then update. Not signed in: message only. Updates
        // off: nothing. Not signed in at the check but signed in later: notice and update.
        bool signs_in_meanwhile = false;  // the player signs in while the box starts
    } cases[] = {{"player", "真", true, false},
                 {"", "真", false, true},
                 {"player", "假", false, false},
                 {"", "真", true, false, true}};
    for (const auto& c : cases) {
        WindowWorld w;
        jx::write_setting("自动更新", "插件更新", c.setting);
        MainWindow& win = w.make_window();
        auto* label = w.find<QLabel>("标签_进度");
        std::atomic<bool> updated{false};
        bool notice_seen = false;
        QElapsedTimer clock;
        // The notice is posted to the GUI thread right after the count; the
        // poll below sees it some time later, under load hundreds of
        // milliseconds later. The wait is measured on the worker, from the
        // count to the update.
        std::atomic<qint64> counted_at{-1}, update_at{-1};
        jx::box::StartupHooks hooks;
        hooks.sign_in_check = [&] { return std::string(c.user); };
        // is_signed_in answers true, so a player who was not signed in at sign_in_check still gets
        // the update in the last case.
        if (c.signs_in_meanwhile) hooks.is_signed_in = [] { return true; };
        hooks.count_updates = [&] {
            counted_at = clock.elapsed();
            // Three updates waiting, shown as "3" in the count label.
            return 3;
        };
        hooks.auto_update = [&] {
            update_at = clock.elapsed();
            updated = true;
        };
        bool finished = false;
        QObject::connect(&win, &MainWindow::startupFinished, [&] { finished = true; });
        clock.start();
        win.start_startup_worker(hooks);
        ASSERT_TRUE(wait_until([&] {
            // The notice caption is polled on the GUI thread while waiting for the end of
            // start-up.
            if (label->text() == u("5秒后开始更新插件！")) notice_seen = true;
            return finished;
        }, 15000));
        win.wait_for_workers();
        EXPECT_EQ(w.find<QLabel>("透明标签_更新数量")->text(), u("3"));
        EXPECT_EQ(updated.load(), c.updates) << c.user << c.setting;
        EXPECT_EQ(notice_seen, c.updates);
        if (c.updates) {
            // At least 4800 ms between the count and the update: the five-second notice, less 200
            // ms for timer slack.
            EXPECT_GE(update_at - counted_at, 4800);
        }
        const auto shown = w.boxes.shown();
        if (c.message) {
            ASSERT_EQ(shown.size(), 1u);
            // Kind 64 with the sign-in text and title, once.
            EXPECT_EQ(shown[0].kind, 64);
            EXPECT_EQ(shown[0].text, "有插件更新，请登录后自动更新！");
            EXPECT_EQ(shown[0].title, "插件更新提示：");
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

TEST(ShellStartupSequence, MissingInstallerHidesTheWindowReportsAndEnds) {
    WindowWorld w;
    // The installer is left out of the program folder for this window.
    w.installer_present = false;
    MainWindow& win = w.make_window();
    bool finished = false;
    QObject::connect(&win, &MainWindow::startupFinished, [&] { finished = true; });
    win.start_startup_worker();
    // The fixture records each end request under its mutex; the first one is waited for.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(w.mutex);
        return !w.ends.empty();
    }));
    win.wait_for_workers();
    QCoreApplication::processEvents();
    EXPECT_FALSE(win.isVisible());
    const auto shown = w.boxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    // One box of kind 16 naming the installer's full path, then the site's front page opened and
    // the box ended with code 0; start-up never finished and no tray icon was made.
    EXPECT_EQ(shown[0].kind, 16);
    EXPECT_EQ(shown[0].title, "缺少安装程序");
    EXPECT_EQ(shown[0].text, "安装程序：" + (w.env.program() / "JXWInstaller").string() +
                                 "\r\n不存在无法使用！请重新安装Tarvel盒子！");
    EXPECT_EQ(w.opened_urls(), std::vector<std::string>{w.site.base() + "/"});
    EXPECT_EQ(w.ends, std::vector<int>{0});
    EXPECT_EQ(win.tray_icon(), nullptr);
    EXPECT_FALSE(finished);
}

// ---- Hiding and showing, tray, menus, about ------------------------------------

TEST(ShellHiding, CloseButtonWithoutANotificationAreaMinimisesInstead) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // The tray icon is added first, so the close button's choice depends only on whether the
    // platform has a notification area.
    win.add_tray_icon();
    // With a notification area the close button hides to the tray instead; that path appears in
    // the screenshots program.
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this platform has a notification area";
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_close"), Qt::LeftButton);
    EXPECT_TRUE(win.isVisible());
    EXPECT_TRUE(win.isMinimized());
    // Double click on the tray and the game watch bring it back.
    win.tray_event(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(win.isMinimized());
    EXPECT_TRUE(win.isVisible());
}

TEST(ShellHiding, MinimiseButtonAndShowMenuItem) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_min"), Qt::LeftButton);
    EXPECT_TRUE(win.isMinimized());
    win.hide();
    QAction* show = nullptr;
    for (QAction* a : win.menu_a()->actions())
        if (a->text() == u("显示")) show = a;
    ASSERT_NE(show, nullptr);
    // The show item makes the window visible and normal again after both minimising and hiding.
    show->trigger();
    EXPECT_TRUE(win.isVisible());
    EXPECT_FALSE(win.isMinimized());
    const QRect screen = win.screen()->availableGeometry();
    // The window is centred on the available screen area, within 2 px measured as x plus y
    // distance.
    EXPECT_LE((win.frameGeometry().center() - screen.center()).manhattanLength(), 2);
}

TEST(ShellTrayHandler, DoubleClickShowsRightButtonPopsMenuAOthersIgnored) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    win.showMinimized();
    // Trigger, middle click and unknown reasons do nothing: the window stays minimised and menu a
    // stays closed.
    for (auto code : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown}) {
        win.tray_event(code);
        EXPECT_TRUE(win.isMinimized()) << code;
        EXPECT_FALSE(win.menu_a()->isVisible()) << code;
    }
    // A context request pops menu a up.
    win.tray_event(QSystemTrayIcon::Context);
    EXPECT_TRUE(win.menu_a()->isVisible());
    win.menu_a()->hide();
    win.tray_event(QSystemTrayIcon::DoubleClick);
    EXPECT_FALSE(win.isMinimized());
}

// The texts of a menu's items, a separator as "-".
std::vector<std::string> action_texts(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* a : menu->actions()) out.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    return out;
}

// The first item with the given text, or nullptr when none has it.
QAction* action(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions())
        if (a->text() == u(text)) return a;
    return nullptr;
}

TEST(ShellMenus, ItemsAndWhatTheyDo) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    int repairs = 0;
    jx::box::StartupHooks hooks;
    // The DNS item of menu b reaches the dns_repair hook given to start_startup_worker, so the
    // worker is started and finished before the menus are used.
    hooks.dns_repair = [&] { ++repairs; };
    win.start_startup_worker(hooks);
    win.wait_for_workers();
    EXPECT_EQ(win.menu_a()->objectName(), u("a"));
    EXPECT_EQ(win.menu_b()->objectName(), u("b"));
    EXPECT_EQ(action_texts(win.menu_a()), (std::vector<std::string>{"显示", "官网", "论坛", "-", "关于", "退出"}));
    EXPECT_EQ(action_texts(win.menu_b()),
              (std::vector<std::string>{"Tarvel官网", "Tarvel帮助", "修复DNS劫持", "-", "关于盒子", "退出盒子"}));

    action(win.menu_a(), "官网")->trigger();
    action(win.menu_a(), "论坛")->trigger();
    action(win.menu_b(), "Tarvel官网")->trigger();
    action(win.menu_b(), "Tarvel帮助")->trigger();
    // In trigger order: the site's front page, the forum page from the build configuration, the
    // front page again, the help page.
    EXPECT_EQ(w.opened_urls(), (std::vector<std::string>{w.site.base() + "/", jx::build::kForumPage, w.site.base() + "/",
                                                         w.site.base() + "/wothome/html/help/"}));
    action(win.menu_b(), "修复DNS劫持")->trigger();
    EXPECT_EQ(repairs, 1);
    action(win.menu_a(), "退出")->trigger();
    action(win.menu_b(), "退出盒子")->trigger();
    // Both exit items call the services' shutdown, counted by the fixture.
    EXPECT_EQ(w.shutdowns, 2);

    // A close request from the window manager ends the box too.
    win.close();
    EXPECT_EQ(w.shutdowns, 3);

    // The menu button pops up menu b.
    win.show();
    QTest::mouseClick(w.find<QAbstractButton>("图形按钮_菜单"), Qt::LeftButton);
    EXPECT_TRUE(win.menu_b()->isVisible());
    // The menu's top-right corner, one pixel in, lies inside the window.
    EXPECT_TRUE(win.geometry().contains(win.menu_b()->geometry().topRight() - QPoint(1, 0)));
    win.menu_b()->hide();
}

TEST(ShellAboutWindow, ShowsTheVersionCaptionAndClosesWithItsButton) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    bool inspected = false;
    // The about window is modal and the trigger below returns only when it closes, so the
    // inspection is set 200 ms ahead and runs inside the modal loop. An ASSERT inside the lambda
    // leaves only the lambda, so inspected stays false and the check after the trigger fails.
    QTimer::singleShot(200, [&] {
        QWidget* about = QApplication::activeModalWidget();
        ASSERT_NE(about, nullptr);
        inspected = true;
        EXPECT_EQ(about->size(), QSize(377, 209));
        EXPECT_EQ(about->windowTitle(), u("Tarvel-关于"));
        EXPECT_EQ(about->parentWidget(), &win);
        auto text = [&](const char* name) {
            auto* l = about->findChild<QLabel*>(u(name));
            return l ? l->text() : u("(missing)");
        };
        EXPECT_EQ(text("关于版本号_标签"), u("程序版本：2.8.9.3"));
        EXPECT_EQ(text("标签9"), u("关于"));
        EXPECT_EQ(text("透明标签13"), u("Tarvel坦克世界盒子"));
        // The address label shows the site's base with a trailing slash; clicking it opens that
        // address, checked at the end.
        EXPECT_EQ(text("关于_网址"), QString::fromStdString(w.site.base() + "/"));
        EXPECT_EQ(text("透明标签3"), QString());
        EXPECT_FALSE(about->findChild<QLabel*>(u("图片框1"))->pixmap().isNull());
        QTest::mouseClick(about->findChild<QLabel*>(u("关于_网址")), Qt::LeftButton);
        QTest::mouseClick(about->findChild<QAbstractButton*>(u("图形按钮_X")), Qt::LeftButton);
    });
    action(win.menu_b(), "关于盒子")->trigger();  // returns when the window closed
    EXPECT_TRUE(inspected);
    EXPECT_EQ(w.opened_urls(), std::vector<std::string>{w.site.base() + "/"});
}

// ---- Game watch ---------------------------------------------------------------

TEST(ShellGameWatch, WaitingPlayingWaitingBringsTheWindowBack) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    auto* start_watch = win.findChild<QTimer*>(u("时钟_坦克开始"));
    auto* end_watch = win.findChild<QTimer*>(u("时钟_坦克结束"));
    // A real game process would be seen by the watch, so the test is skipped when one runs.
    if (jx::box::find_process("WorldOfTanks.exe")) GTEST_SKIP() << "a game process already runs on this machine";

    win.start_game_watch();
    // 1.3 s is more than one 1000 ms tick, and the start watch is still waiting.
    QTest::qWait(1300);
    EXPECT_TRUE(start_watch->isActive());  // waiting
    EXPECT_FALSE(end_watch->isActive());

    jxtest::FakeProcess game(w.env.root() / "game" / "WorldOfTanks.exe");
    ASSERT_TRUE(game.start());
    // The start watch's 1000 ms ticks see the game within 3 s and hand over to the end watch.
    ASSERT_TRUE(wait_until([&] { return end_watch->isActive(); }, 3000));  // playing
    EXPECT_FALSE(start_watch->isActive());
    EXPECT_EQ(end_watch->interval(), 1000);

    // The box is out of the way while the game runs; the watch never hides it.
    win.hide();
    QTest::qWait(1200);
    EXPECT_FALSE(win.isVisible());

    game.stop();
    ASSERT_TRUE(wait_until([&] { return start_watch->isActive(); }, 3000));  // waiting again
    EXPECT_FALSE(end_watch->isActive());
    // When the game ends the window comes back visible and not minimised.
    EXPECT_TRUE(win.isVisible());
    EXPECT_FALSE(win.isMinimized());
}

TEST(ShellGameWatch, UncheckingAutoPopupDuringAGameStillBringsTheBoxBack) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    if (jx::box::find_process("WorldOfTanks.exe")) GTEST_SKIP() << "a game process already runs on this machine";
    auto* start_watch = win.findChild<QTimer*>(u("时钟_坦克开始"));
    auto* end_watch = win.findChild<QTimer*>(u("时钟_坦克结束"));
    // The name differs from the one the watch looks for only in case, and is still found.
    jxtest::FakeProcess game(w.env.root() / "game" / "worldoftanks.EXE");  // case ignored
    ASSERT_TRUE(game.start());
    win.start_game_watch();
    ASSERT_TRUE(wait_until([&] { return end_watch->isActive(); }, 3000));
    auto* popup = w.find<QCheckBox>("选择框_弹出界面");
    // Ticked without a click, then cleared by a click, so the handler runs and stops the start
    // watch; the end watch keeps running and brings the box back after the game.
    popup->setChecked(true);
    popup->click();  // cleared: only the start watch stops
    EXPECT_TRUE(end_watch->isActive());
    win.showMinimized();
    game.stop();
    ASSERT_TRUE(wait_until([&] { return !end_watch->isActive(); }, 3000));
    EXPECT_TRUE(start_watch->isActive());
    EXPECT_FALSE(win.isMinimized());
}

// ---- Site configuration --------------------------------------------------------

TEST(ShellSiteConfig, FillsTheFourElements) {
    const struct {
        const char* doc;
        bool reachable;
        const char* group;       // nullptr: hidden
        const char* advert;      // nullptr: hidden
        // The advert label's width fits its caption under the test's fonts: 56 for the
        // four-character caption, 14 for "ab".
        int advert_width;
        // The privilege button shows only when the document has a wotpl address and that address
        // is reachable.
        bool privilege;
    } cases[] = {
        {"<HomeAd>玩家群：1234|http://g.test/</HomeAd><TopAd>新版上线|http://a.test/</TopAd><wotpl>http://p.test/x</wotpl>",
         true, "玩家群：1234", "新版上线", 56, true},
        {"<HomeAd>玩家群</HomeAd><TopAd>ab</TopAd><wotpl>http://p.test/x</wotpl>", false, "玩家群", "ab", 14, false},
        {"", true, nullptr, nullptr, 0, false},
    };
    for (const auto& c : cases) {
        WindowWorld w;
        w.config_text = c.doc;
        w.privilege_reachable = c.reachable;
        MainWindow& win = w.make_window();
        // The configuration is loaded on a worker; after the workers finish, processing events
        // lets what they posted reach the labels.
        win.run_worker([&win] { win.load_site_config(); });
        win.wait_for_workers();
        QCoreApplication::processEvents();
        auto* group = w.find<QLabel>("透明标签_TarvelQQ群");
        auto* advert = w.find<QLabel>("透明标签_顶部广告");
        EXPECT_EQ(group->isVisible(), c.group != nullptr) << c.doc;
        if (c.group) {
            // Only the part before '|' is shown; the part after it is the link.
            EXPECT_EQ(group->text(), u(c.group));
        }
        EXPECT_EQ(advert->isVisible(), c.advert != nullptr) << c.doc;
        if (c.advert) {
            EXPECT_EQ(advert->text(), u(c.advert));
            EXPECT_EQ(advert->width(), c.advert_width);
        }
        EXPECT_EQ(w.find<QWidget>("图形按钮_网吧特权")->isVisible(), c.privilege) << c.doc;
    }
}

TEST(ShellSiteConfig, LinkedLabelsOpenTheirLinksAndPlainOnesDoNot) {
    WindowWorld w;
    w.config_text = "<HomeAd>玩家群|http://g.test/</HomeAd><TopAd>公告</TopAd>";
    MainWindow& win = w.make_window();
    win.run_worker([&win] { win.load_site_config(); });
    win.wait_for_workers();
    QCoreApplication::processEvents();
    QTest::mouseClick(w.find<QLabel>("透明标签_顶部广告"), Qt::LeftButton);
    // The advert without a link opens nothing; the group label opens its link.
    EXPECT_TRUE(w.opened_urls().empty());
    QTest::mouseClick(w.find<QLabel>("透明标签_TarvelQQ群"), Qt::LeftButton);
    EXPECT_EQ(w.opened_urls(), std::vector<std::string>{"http://g.test/"});
}

TEST(ShellSiteConfig, TheSitesPictureFillsTheAvatarScaledToFitAndAnythingElseLeavesItEmpty) {
    // A wide picture: scaled to the avatar's width, its height in proportion.
    QImage wide(300, 150, QImage::Format_RGB32);
    wide.fill(QColor(0x20, 0x80, 0xe0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(wide.save(&buffer, "PNG"));
    const struct {
        std::string bytes;
        QSize shown;  // empty: no picture
    } cases[] = {
        {png.toStdString(), QSize(120, 60)},
        {"<html>not a picture</html>", QSize()},
        {png.left(png.size() / 3).toStdString(), QSize()},  // cut off on its way
        {"", QSize()},
    };
    for (const auto& c : cases) {
        WindowWorld w;
        w.config_text = "<img>http://pic.test/a.png</img>";
        // The fixture answers a fetch of this address with these bytes.
        w.fetched["http://pic.test/a.png"] = c.bytes;
        MainWindow& win = w.make_window();
        win.run_worker([&win] { win.load_site_config(); });
        win.wait_for_workers();
        QCoreApplication::processEvents();
        const QPixmap shown = w.find<QLabel>("图片框_头像")->pixmap();
        // A null pixmap compares as an empty size; the failure message shows the byte count of the
        // case.
        EXPECT_EQ(shown.isNull() ? QSize() : shown.size(), c.shown) << c.bytes.size();
        if (!c.shown.isEmpty()) EXPECT_EQ(shown.toImage().pixelColor(60, 30), QColor(0x20, 0x80, 0xe0));
    }
}

TEST(ShellSiteConfig, CaptionsAreShownAsWrittenNotAsMarkup) {
    WindowWorld w;
    w.config_text = "<HomeAd><b>玩家群</b>|http://g.test/</HomeAd><TopAd><i>公告</i></TopAd>";
    MainWindow& win = w.make_window();
    win.run_worker([&win] { win.load_site_config(); });
    win.wait_for_workers();
    QCoreApplication::processEvents();
    for (const char* name : {"透明标签_TarvelQQ群", "透明标签_顶部广告"}) {
        auto* label = w.find<QLabel>(name);
        // The caption keeps its leading tag as text.
        ASSERT_TRUE(label->text().startsWith(u("<"))) << name;
        // Read as markup, the tags would take no room.
        EXPECT_GE(label->sizeHint().width(), QFontMetrics(label->font()).horizontalAdvance(label->text())) << name;
    }
}

// ---- A later start --------------------------------------------------------------

TEST(ShellLaterStart, RestoresAndRaisesTheRunningWindow) {
    WindowWorld w;
    MainWindow& win = w.make_window();
    // The first instance claims the lock file in the runtime folder and answers restore requests
    // by restoring the window.
    jx::box::SingleInstance first(w.env.runtime() / "instance");
    ASSERT_TRUE(first.claim());
    QObject::connect(&first, &jx::box::SingleInstance::restoreRequested, &win, &MainWindow::restore_from_later_start);
    win.hide();

    std::atomic<int> result{-1};
    // A later start on another thread: its claim must fail while the first holds the lock, and
    // notify_running must then reach the first. result is 1 when notified, 0 when notifying
    // failed, 2 when the claim wrongly succeeded.
    std::thread later([&] {
        jx::box::SingleInstance second(w.env.runtime() / "instance");
        if (second.claim()) {
            result = 2;  // must not happen: the lock is held
            return;
        }
        result = second.notify_running() ? 1 : 0;
    });
    ASSERT_TRUE(wait_until([&] { return result.load() != -1; }, 8000));
    later.join();
    EXPECT_EQ(result.load(), 1);
    // The restore request arrived: the hidden window is visible again and not minimised.
    EXPECT_TRUE(wait_until([&] { return win.isVisible() && !win.isMinimized(); }));
}

}  // namespace

// The application lives on main()'s stack: it and the web engine are shut
// down before the exit handlers run, never by them.
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv); }
