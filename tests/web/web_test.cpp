// The web views against the demo site: plug-in links clicked in the catalogue,
// ordinary pages in a new window, the plug-in title of detail pages, and the
// cookies shared with the box's own requests (also across a restart, which a
// second run of this program plays).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "box/downloads/download_manager.h"
#include "box/downloads/download_strip.h"
#include "box/shell/main_window.h"
#include "site/cookie_store.h"
#include "site/http_client.h"
#include "box/web/cookie_bridge.h"
#include "box/web/page_title.h"
#include "box/web/site_page.h"
#include "box/web/web_views.h"
#include "common/settings/settings.h"
#include "tests/support/web_page.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"
#include "widgets/message_boxes_qt.h"
#include "tests/support/wait.h"
#include "tests/support/qt_app.h"

namespace stdfs = std::filesystem;
using namespace jx::box;

namespace {

using jxtest::read_args;
using jxtest::wait_until;

// Set by main(): the program's own path, for the restart run.
std::string g_self;
// The restart run: HOME and the site of the first run are handed down.
bool restart_run() { return std::getenv("JX_WEB_RESTART_RUN") != nullptr; }

// One site and one home folder for the whole program (or those of the first
// run, in the restart run).
struct World {
    std::unique_ptr<jxtest::TempDir> home;
    std::unique_ptr<jxtest::DemoSiteProcess> site;
    stdfs::path home_path;
    std::string base;

    // In the restart run, home and site stay null, and the home folder and site address are taken
    // from the variables the parent run set. Any test that dereferences site skips itself first in
    // that run.
    World() {
        if (restart_run()) {
            home_path = std::getenv("HOME");
            base = std::getenv("JXBOX_SITE_BASE");
            return;
        }
        home = std::make_unique<jxtest::TempDir>();
        // HOME, the data, temp and program folders all point inside one temporary folder, so
        // settings, cookie files and web storage written by the tests land there and not in the
        // user's home.
        home_path = home->path();
        ::setenv("HOME", home_path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_path / "data").c_str(), 1);
        stdfs::create_directories(home_path / "tmp");
        ::setenv("TMPDIR", (home_path / "tmp").c_str(), 1);
        ::setenv("JXBOX_PROGRAM_FOLDER", (home_path / "program").c_str(), 1);
        stdfs::create_directories(home_path / "program");
        // Proxy variables are dropped so that no proxy from the caller's environment sits between
        // the tests and the local site.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(v);
        site = std::make_unique<jxtest::DemoSiteProcess>();
        // The base is exported only after a successful start. If the site did not start, base is
        // still read, and each test that needs the site asserts started() first.
        if (site->started()) site->export_site_base();
        base = site->base();
    }
};

// The World is built on the first call, and main makes that call once before the tests run. Every
// test and the forked restart run therefore see the same home folder and site.
World& world() {
    static World w;
    return w;
}

// The address is the site base with the path appended, so url("/wot") is base + "/wot".
std::string url(const std::string& path) { return world().base + path; }

// The slot is connected before setUrl so a fast finish is not missed. It is disconnected
// afterwards because it writes to a local variable. The result says only whether loadFinished came
// within wait_until's time, not whether the page loaded.
bool load(QWebEngineView* view, const std::string& address) {
    bool done = false;
    auto c = QObject::connect(view, &QWebEngineView::loadFinished, [&](bool) { done = true; });
    view->setUrl(QUrl(QString::fromStdString(address)));
    const bool ok = wait_until([&] { return done; });
    QObject::disconnect(c);
    return ok;
}

// toPlainText answers through a callback, so the text is polled for up to 10 s. If it does not
// come in that time, an empty string is returned.
QString page_text(QWebEngineView* view) {
    QString text;
    bool got = false;
    view->page()->toPlainText([&](const QString& t) {
        text = t;
        got = true;
    });
    wait_until([&] { return got; }, 10000);
    return text;
}

using jxtest::run_js;

// A real mouse click on the first element matching `selector`.
bool click(QWebEngineView* view, const QString& selector) {
    // The script returns the centre of the element's box in the view's coordinates, or an empty
    // list when nothing matches. The selector is pasted inside single quotes, so it must not
    // contain one; the callers use double quotes.
    const QVariantList r = run_js(view, QStringLiteral("(function(){var e=document.querySelector('%1');"
                                                       "if(!e)return [];var b=e.getBoundingClientRect();"
                                                       "return [b.left+b.width/2,b.top+b.height/2];})()")
                                            .arg(selector))
                               .toList();
    if (r.size() != 2) return false;
    const QPoint p(static_cast<int>(r[0].toDouble()), static_cast<int>(r[1].toDouble()));
    // Events go to the view's focus proxy when it has one, and to the view itself otherwise.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseMove(target, p);
    // The short pauses let move, press and release reach the page as separate events.
    QTest::qWait(50);
    QTest::mousePress(target, Qt::LeftButton, {}, p);
    QTest::qWait(50);
    QTest::mouseRelease(target, Qt::LeftButton, {}, p);
    return true;
}

}  // namespace

// ---- the Yes/No/Cancel box of the message-box seam ----------------------------------

TEST(YesNoCancelBox, EachButtonGivesItsAnswer) {
    if (restart_run()) GTEST_SKIP();
    jx::QtMessageBoxes boxes;
    const struct {
        const char* button;
        jx::MsgAnswer answer;
    } cases[] = {{"是", jx::MsgAnswer::Yes}, {"否", jx::MsgAnswer::No}, {"取消", jx::MsgAnswer::Cancel}};
    for (const auto& c : cases) {
        QStringList buttons;
        // show() blocks in the modal box's own event loop. This timer fires inside that loop,
        // notes every button's text and clicks the one named by the case, and that click decides
        // what show() returns.
        QTimer::singleShot(300, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QString::fromUtf8(c.button)) b->click();
        });
        EXPECT_EQ(boxes.show(32 + 3, "检测到这个插件已经下载过了", "Tarvel坦克世界盒子"), c.answer) << c.button;
        // Exactly three buttons must have been offered, not only the one that was clicked.
        EXPECT_EQ(buttons.size(), 3) << buttons.join(',').toStdString();
    }
}

// ---- titles -------------------------------------------------------------------

TEST(PageTitles, CutAt49GbkBytesWithoutSplittingACharacter) {
    // The cut keeps at most 49 GBK bytes and then appends "...". With 48 ASCII bytes before a
    // two-byte character, that character would take bytes 49 and 50, so it is dropped and 48 bytes
    // stay. With 47 ASCII bytes before it, it ends at byte 49 and is kept.
    const std::string a49(49, 'a'), a50(50, 'a'), a60(60, 'a');
    const std::string han = jx::utf8_to_gbk("坦");  // two bytes
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {a49, a49},
        {a50, a49 + "..."},
        {a60, a49 + "..."},
        {std::string(48, 'a') + han + "bc", std::string(48, 'a') + "..."},  // the character goes whole
        {std::string(47, 'a') + han + "bc", std::string(47, 'a') + han + "..."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(jx::box::web::cut_gbk_title(c.in), c.out) << c.in;
}

TEST(PageTitles, DetailPagesOnly) {
    // These cases pin that view.php?aid= counts only with at least one character before it, and
    // that a list page never counts.
    EXPECT_TRUE(jx::box::web::is_detail_page("http://h/plus/view.php?aid=1"));
    EXPECT_TRUE(jx::box::web::is_detail_page("xview.php?aid=1"));
    EXPECT_FALSE(jx::box::web::is_detail_page("view.php?aid=1"));
    EXPECT_FALSE(jx::box::web::is_detail_page("http://h/plus/list.php?tid=14"));
}

TEST(PageTitles, FromTheSitesDetailPages) {
    if (restart_run()) GTEST_SKIP();
    ASSERT_TRUE(world().site->started());
    // aid 4's title is 60 bytes of GBK, all double-byte characters: the 25th
    // character would be cut at byte 49, so it goes whole and 48 bytes stay.
    const std::string t = jx::box::web::page_title(url("/plus/view.php?aid=4"));
    EXPECT_EQ(t, "伤害统计面板增强版：击穿提示与命中记录及队伍血量...");
    EXPECT_EQ(jx::utf8_to_gbk(t).size(), 48u + 3u);
    // For aid 999 the title must be empty.
    EXPECT_EQ(jx::box::web::page_title(url("/plus/view.php?aid=999")), "");
}

// ---- the catalogue in a main window ---------------------------------------------

class Catalogue : public ::testing::Test {
protected:
    // The order matters. The site is reset, the installer is put in place, the window and profile
    // are made, then the manager, then the strip and views. The views reach the manager through
    // start_plugin_download, and the strip needs both the window's widgets and the manager.
    void SetUp() override {
        if (restart_run()) GTEST_SKIP();
        ASSERT_TRUE(world().site->started()) << world().site->error();
        ASSERT_EQ(world().site->control("reset"), "ok");
        program = world().home_path / "program";
        records = world().home_path / "records";
        stdfs::create_directories(records);
        // The program copied to the installer's name writes the arguments it is started with to
        // JXWInstaller.args in JX_ARGV_RECORD_DIR, and the tests wait for that file.
        stdfs::copy_file(jxtest::bin_dir() / "web_argv_recorder", program / "JXWInstaller",
                         stdfs::copy_options::overwrite_existing);
        // An earlier test's file is removed, so waiting for the file to exist sees only this
        // test's launch.
        stdfs::remove(records / "JXWInstaller.args");
        ::setenv("JX_ARGV_RECORD_DIR", records.c_str(), 1);
        stdfs::create_directories(world().home_path / "game");
        game.set_game_folder(world().home_path / "game");
        game.set_download_folder(program / "JXW");
        jx::set_message_boxes(&boxes);

        profile = web::create_box_profile(world().home_path / "web" / "storage", world().home_path / "web" / "cache",
                                          jx::site::CookieStore::instance());
        ShellServices services;
        services.web_profile = profile;
        services.open_url = [this](const std::string& u) { record_open(u); };
        window = std::make_unique<MainWindow>(services);
        window->show();
        // The catalogue's page in front, as after its navigation button.
        if (auto* tabs = window->findChild<QTabWidget*>()) tabs->setCurrentIndex(1);

        downloads::DownloadEnv env = downloads::DownloadEnv::real();
        env.open_url = [this](const std::string& u) { record_open(u); };
        env.program_folder = [this] { return program; };
        manager = std::make_unique<downloads::DownloadManager>(game, env);
        // The strip and the views are given the window as parent, so the window's reset in
        // TearDown deletes them.
        strip = new downloads::DownloadStrip(window.get(), {window->progress_label(), window->progress_bar(),
                                             window->cancel_download_button(), window->pure_client_box()}, *manager);
        web::WebViews::Services s;
        s.start_plugin_download = [this](const std::string& a, const std::string& t) { manager->start({a, {}, t}); };
        s.site_url = [](const std::string& p) { return url(p); };
        s.region = [] { return jx::box::game::GameState::current_region(); };
        s.page_title = page_title_service;
        s.workers = &workers;
        views = new web::WebViews(window->catalogue_view(), window->home_view(), profile, title, s, window.get());
    }
    // The manager is drained first, so no running download still reports to the strip. The window
    // goes before the manager, and the profile only after the window's views and their pages have
    // gone.
    void TearDown() override {
        if (manager) manager->wait_idle(30000);
        window.reset();
        manager.reset();
        delete profile;
        jx::set_message_boxes(nullptr);
    }
    // Both the views and the download manager call this, so the lock lets a test read opened while
    // calls may still come.
    void record_open(const std::string& u) {
        std::lock_guard l(m);
        opened.push_back(u);
    }
    // Only visible top-level web views are counted, so a test can compare the count before and
    // after a click to show that no new window appeared.
    int top_level_views() {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QWebEngineView*>(w) && w->isVisible()) ++n;
        return n;
    }

    stdfs::path program, records;
    jx::box::game::GameState game;
    // The title fetches' workers: they outlive the views, and a fetch still
    // held when the views go is waited for at the end of the fixture.
    jx::Workers workers;
    downloads::PluginTitle title;
    // The scripted boxes record every message box asked for; a clean download must leave the
    // record empty.
    jx::ScriptedMessageBoxes boxes;
    QWebEngineProfile* profile = nullptr;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<downloads::DownloadManager> manager;
    downloads::DownloadStrip* strip = nullptr;
    web::WebViews* views = nullptr;
    // The title fetch the views get (the real one when empty); set before SetUp.
    std::function<std::string(const std::string&)> page_title_service;
    std::mutex m;
    std::vector<std::string> opened;
};

// The region setting picks the start page. "china" goes to /wot, while "asia" and an empty region
// both go to the list page.
TEST_F(Catalogue, OpensAtTheRegionsStartPage) {
    const struct {
        const char* region;
        const char* path;
    } cases[] = {{"china", "/wot"}, {"asia", "/plus/list.php?tid=14"}, {"", "/plus/list.php?tid=14"}};
    for (const auto& c : cases) {
        jx::write_setting("worldoftanks", "server", c.region);
        views->open_catalogue();
        EXPECT_EQ(window->catalogue_view()->url().toString().toStdString(), url(c.path)) << c.region;
    }
    EXPECT_EQ(window->catalogue_view()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window->home_view()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window->home_view()->page()->profile(), profile);
}

TEST_F(Catalogue, TheViewsKeepTheSitePagesTheWindowMadeOnTheirProfile) {
    // One page per view: the window makes the site's page on the box's
    // profile and the views keep it rather than making a second one.
    QWebEnginePage* catalogue = window->catalogue_view()->page();
    QWebEnginePage* home = window->home_view()->page();
    EXPECT_NE(qobject_cast<web::SitePage*>(catalogue), nullptr);
    EXPECT_NE(qobject_cast<web::SitePage*>(home), nullptr);
    web::WebViews again(window->catalogue_view(), window->home_view(), profile, title, {});
    EXPECT_EQ(window->catalogue_view()->page(), catalogue);
    EXPECT_EQ(window->home_view()->page(), home);
    // On another profile the view gets a page of that profile.
    QWebEngineProfile other;
    web::WebViews elsewhere(nullptr, window->home_view(), &other, title, {});
    EXPECT_EQ(window->home_view()->page()->profile(), &other);
    EXPECT_NE(qobject_cast<web::SitePage*>(window->home_view()->page()), nullptr);
    // The page of the other profile goes before its profile does.
    QWebEnginePage* on_other = window->home_view()->page();
    // A page on the box's profile is set first, so the view never holds the page that is about to
    // be deleted.
    window->home_view()->setPage(new web::SitePage(profile, window->home_view(), {}));
    delete on_other;
}

TEST_F(Catalogue, ClickOnAPluginLinkDownloadsAndStartsTheInstaller) {
    ASSERT_TRUE(load(window->catalogue_view(), url("/plus/view.php?aid=4")));
    ASSERT_TRUE(wait_until([&] { return !title.get().empty(); }));
    EXPECT_EQ(title.get(), "伤害统计面板增强版：击穿提示与命中记录及队伍血量...");

    auto* label = window->findChild<QLabel*>(QStringLiteral("标签_进度"));
    auto* bar = window->findChild<QProgressBar*>(QStringLiteral("进度条_进度"));
    ASSERT_TRUE(label && bar);
    // The site is slowed to 6000 bytes per second so the download lasts long enough for the label
    // to be sampled on its way.
    ASSERT_EQ(world().site->control("throttle?bps=6000"), "ok");
    const int views_before = top_level_views();
    ASSERT_TRUE(click(window->catalogue_view(), QStringLiteral("a[href*=\"download.php\"]")));

    std::vector<QString> labels;
    const stdfs::path args = records / "JXWInstaller.args";
    // Each poll appends the label's text when it differs from the last text seen, which keeps the
    // sequence of texts until the installer writes its argument file.
    ASSERT_TRUE(wait_until(
        [&] {
            if (labels.empty() || labels.back() != label->text()) labels.push_back(label->text());
            return stdfs::exists(args);
        },
        60000));
    // The throttle is lifted before any assertion can fail, so the tests after this one run at
    // full speed.
    ASSERT_EQ(world().site->control("throttle?bps=0"), "ok");
    const stdfs::path local = program / "JXW" / "damage_panel.jxw";
    // The installer is started with one argument only: the downloaded file's path in the JXW
    // folder.
    EXPECT_EQ(read_args(args), std::vector<std::string>{local.string()});
    const QString progress = QStringLiteral("下载：") + QString::fromStdString(title.get());
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), progress) != labels.end())
        << labels.back().toStdString();
    EXPECT_TRUE(wait_until([&] { return bar->value() == 100; }));
    // The click must neither open a new window nor move the catalogue off the detail page.
    EXPECT_EQ(top_level_views(), views_before);
    EXPECT_EQ(window->catalogue_view()->url().toString().toStdString(), url("/plus/view.php?aid=4"));
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(Catalogue, OrdinaryPageInANewWindowGoesToTheBrowser) {
    jx::write_setting("worldoftanks", "server", "china");
    views->open_catalogue();
    // Waiting for open_catalogue's own load to end keeps its loadFinished from ending the next
    // load() early.
    ASSERT_TRUE(wait_until([&] { return !window->catalogue_view()->page()->isLoading(); }));
    ASSERT_TRUE(load(window->catalogue_view(), url("/wot")));
    const int views_before = top_level_views();
    ASSERT_TRUE(click(window->catalogue_view(), QStringLiteral("a[href=\"/wothome/html/help/\"]")));
    // The help link opens in a new window, and that address must go to open_url instead of
    // becoming a web view.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(m);
        return !opened.empty();
    }));
    {
        std::lock_guard l(m);
        EXPECT_EQ(opened, std::vector<std::string>{url("/wothome/html/help/")});
    }
    EXPECT_EQ(window->catalogue_view()->url().toString().toStdString(), url("/wot"));
    EXPECT_EQ(top_level_views(), views_before);
    EXPECT_FALSE(manager->busy());
    // A page that is no detail page clears the title.
    EXPECT_EQ(title.get(), "");
}

namespace {

// The title fetch of a page load that has not come back yet when the player
// clicks: the first fetch waits until the test lets it go; later ones answer.
struct HeldTitle {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    int calls = 0;

    std::string fetch(const std::string& address) {
        std::unique_lock lock(m);
        if (calls++ == 0) cv.wait(lock, [this] { return released; });
        // The lock is dropped before the network fetch, so release() and later fetches are not
        // held up by it.
        lock.unlock();
        return jx::box::web::page_title(address);
    }
    void release() {
        std::lock_guard lock(m);
        released = true;
        cv.notify_all();
    }
};

class CatalogueTitleLate : public Catalogue {
protected:
    // The lambda holds its own shared_ptr, so a fetch still running on a worker keeps HeldTitle
    // alive even after the fixture has gone.
    CatalogueTitleLate() : held(std::make_shared<HeldTitle>()) {
        page_title_service = [h = held](const std::string& a) { return h->fetch(a); };
    }
    // The derived destructor runs before Catalogue's members are destroyed, so the held first
    // fetch is released before the workers that run it are waited for.
    ~CatalogueTitleLate() override { held->release(); }
    std::shared_ptr<HeldTitle> held;
};

}  // namespace

// The title fetch for the page load is still held when the link is clicked. The label must still
// come to show the full title, from the second fetch, which answers at once.
TEST_F(CatalogueTitleLate, AClickBeforeTheTitleStillShowsIt) {
    ASSERT_TRUE(load(window->catalogue_view(), url("/plus/view.php?aid=4")));
    EXPECT_EQ(title.get(), "");  // the load's fetch has not come back
    auto* label = window->findChild<QLabel*>(QStringLiteral("标签_进度"));
    ASSERT_TRUE(label);
    ASSERT_EQ(world().site->control("throttle?bps=6000"), "ok");
    ASSERT_TRUE(click(window->catalogue_view(), QStringLiteral("a[href*=\"download.php\"]")));
    std::vector<QString> labels;
    const stdfs::path args = records / "JXWInstaller.args";
    ASSERT_TRUE(wait_until(
        [&] {
            if (labels.empty() || labels.back() != label->text()) labels.push_back(label->text());
            return stdfs::exists(args);
        },
        60000));
    ASSERT_EQ(world().site->control("throttle?bps=0"), "ok");
    const QString progress = QStringLiteral("下载：伤害统计面板增强版：击穿提示与命中记录及队伍血量...");
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), progress) != labels.end()) << labels.back().toStdString();
    // The label text 下载中： with no title after it must never appear.
    EXPECT_TRUE(std::find(labels.begin(), labels.end(), QStringLiteral("下载中：")) == labels.end());
}

// ---- cookies --------------------------------------------------------------------

namespace {

// The Cookie header the site saw from the view.
std::string cookies_seen_by_view(QWebEngineView* view) {
    // The echo page lists the request's headers one per line. "(no page)" tells a failed load
    // apart from a request that sent no cookies, which gives an empty string.
    if (!load(view, url("/__control/echo"))) return "(no page)";
    const QString text = page_text(view);
    for (const QString& line : text.split('\n'))
        if (line.startsWith(QStringLiteral("Cookie: "), Qt::CaseInsensitive)) return line.mid(8).toStdString();
    return {};
}

std::string cookies_seen_by_box() {
    const std::string echo = jx::site::http_request(url("/__control/echo"));
    auto p = echo.find("Cookie: ");
    if (p == std::string::npos) return {};
    // The length runs from after "Cookie: " to the line end. For "Cookie: a=1\n" found at 0, the
    // newline is at 11 and the length is 3, giving "a=1". With no newline, npos makes the length
    // huge and substr takes the rest.
    return echo.substr(p + 8, echo.find('\n', p) - p - 8);
}

bool has(const std::string& header, const std::string& pair) { return header.find(pair) != std::string::npos; }

}  // namespace

// The test signs in through the box's own requests and checks the view sees it. It then checks
// that cookies a page sets or removes reach the box, and finally has a second process check that
// everything survived.
TEST(WebCookies, SharedBothWaysWithTheBoxsRequests) {
    if (restart_run()) GTEST_SKIP();
    ASSERT_TRUE(world().site->started());
    auto& store = jx::site::CookieStore::instance();
    QWebEngineProfile* profile =
        web::create_box_profile(world().home_path / "web" / "storage", world().home_path / "web" / "cache", store);
    auto* view = new QWebEngineView;
    view->setPage(new QWebEnginePage(profile, view));
    view->resize(600, 400);
    view->show();

    // A sign-in made by the box's requests shows in the catalogue.
    jx::site::http_request(url("/include/vdimgck.php"));
    const std::string code = world().site->control("captcha", store.header_for(url("/")));
    ASSERT_EQ(code.size(), 4u);
    jx::site::HttpOptions post;
    post.method = 1;
    post.body_text = "fmdo=login&dopost=login&userid=tarvel&pwd=tank123&vdcode=" + code + "&keeptime=604800";
    post.extra_headers = "Content-Type: application/x-www-form-urlencoded";
    const std::string answer = jx::gbk_to_utf8(jx::site::http_request(url("/user/index_do.php"), post));
    ASSERT_NE(answer.find("成功登录"), std::string::npos) << answer;
    // The view is polled rather than checked once, so a cookie that reaches the profile a little
    // later still counts.
    ASSERT_TRUE(wait_until([&] { return has(cookies_seen_by_view(view), "jx_login="); }));
    ASSERT_TRUE(load(view, url("/wot")));
    EXPECT_TRUE(page_text(view).contains(QStringLiteral("欢迎您，Tarvel坦克手")));

    // A cookie a page sets reaches the box's own requests (and its file).
    ASSERT_TRUE(load(view, url("/__control/set_cookie?c=page_made%3Dfrom_the_view%3B%20Path%3D%2F%3B%20Max-Age%3D86400")));
    ASSERT_TRUE(wait_until([&] { return has(cookies_seen_by_box(), "page_made=from_the_view"); }));
    EXPECT_TRUE(has(cookies_seen_by_box(), "jx_login="));

    // A cookie the page removes goes from the box's requests too.
    ASSERT_TRUE(load(view, url("/__control/set_cookie?c=short_lived%3D1%3B%20Path%3D%2F%3B%20Max-Age%3D86400")));
    ASSERT_TRUE(wait_until([&] { return has(cookies_seen_by_box(), "short_lived=1"); }));
    // Max-Age=0 removes the cookie, and the box's requests must stop sending it.
    ASSERT_TRUE(load(view, url("/__control/set_cookie?c=short_lived%3D%3B%20Path%3D%2F%3B%20Max-Age%3D0")));
    EXPECT_TRUE(wait_until([&] { return !has(cookies_seen_by_box(), "short_lived="); }));
    // The view and its page go before the profile, and both go before the fork, so the child
    // starts with no profile of this process open on the same storage folder.
    delete view;
    delete profile;

    // Both survive a restart: a fresh run of this program with the same home.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("JX_WEB_RESTART_RUN", "1", 1);
        ::setenv("JXBOX_SITE_BASE", world().base.c_str(), 1);
        ::execl(g_self.c_str(), g_self.c_str(), "--gtest_filter=WebCookies.AfterARestart", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the restart run failed";
}

TEST(WebCookies, AfterARestart) {
    if (!restart_run()) GTEST_SKIP() << "run by SharedBothWaysWithTheBoxsRequests";
    auto& store = jx::site::CookieStore::instance();
    // The box's cookie store, read afresh from files in the same home, must already send both
    // cookies before any web view exists.
    EXPECT_TRUE(has(cookies_seen_by_box(), "page_made=from_the_view"));
    EXPECT_TRUE(has(cookies_seen_by_box(), "jx_login="));
    // A new profile on the same storage folder must show the view the login cookie and the cookie
    // the page set, but not the one that was removed.
    QWebEngineProfile* profile =
        web::create_box_profile(world().home_path / "web" / "storage", world().home_path / "web" / "cache", store);
    auto* view = new QWebEngineView;
    view->setPage(new QWebEnginePage(profile, view));
    view->show();
    const std::string seen = cookies_seen_by_view(view);
    EXPECT_TRUE(has(seen, "page_made=from_the_view")) << seen;
    EXPECT_TRUE(has(seen, "jx_login=")) << seen;
    EXPECT_FALSE(has(seen, "short_lived")) << seen;
    ASSERT_TRUE(load(view, url("/wot")));
    EXPECT_TRUE(page_text(view).contains(QStringLiteral("欢迎您，Tarvel坦克手")));
    delete view;
    delete profile;
}

int main(int argc, char** argv) {
    return jxtest::run_qt_suite(argc, argv, [] {
        // The program's own path is read from /proc so SharedBothWaysWithTheBoxsRequests can exec
        // it again for the restart run.
        g_self = stdfs::read_symlink("/proc/self/exe").string();
        world();
    });
}
