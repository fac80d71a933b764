// The box against a hostile site: the demo site plays the site (its answers
// and pages set by the test) and a second host on loopback, another port of
// 127.0.0.1, plays a foreign host that serves a package for any path and logs
// every request. Whatever the site's pages and answers try, no request for a
// package reaches the foreign host, nothing is installed or opened, the
// program and game folders keep every byte, and the player is told where a
// download of theirs was refused.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "box/downloads/download_manager.h"
#include "site/cookie_store.h"
#include "site/file_downloader.h"
#include "site/http_client.h"
#include "box/web/cookie_bridge.h"
#include "box/web/web_views.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/site/demosite_process.h"
#include "tests/site/http_test_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"
#include "tests/support/web_page.h"

namespace stdfs = std::filesystem;
using namespace jx::box;

namespace {

using jxtest::wait_until;

// The text of the box a refused or failed download shows; failure_told needs an exact match.
constexpr const char* kFailed = "下载失败！";

// One home, one site and one foreign host for the whole program.
struct World {
    // One World lives in a static local for the whole program; its folder becomes HOME and the
    // base of XDG_DATA_HOME and TMPDIR.
    jxtest::TempDir home;
    std::unique_ptr<jxtest::DemoSiteProcess> site;
    std::string package;  // a real package of the site, served by the foreign host too
    std::unique_ptr<jxtest::TinyHttpServer> foreign;

    // The environment is set before the site process starts, so it starts with these values.
    World() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        stdfs::create_directories(home.path() / "tmp");
        ::setenv("TMPDIR", (home.path() / "tmp").c_str(), 1);
        // With the proxy variables gone, no loopback request is routed through a proxy taken from
        // the environment.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) ::unsetenv(v);
        site = std::make_unique<jxtest::DemoSiteProcess>();
        // When the site does not start, `foreign` stays null and each test's SetUp fails with the
        // site's error text.
        if (!site->started()) return;
        site->export_site_base();
        package = jx::site::http_request(site->url("/uploads/allinone.jxw"));
        // Serves the package whole, with its length, for any path.
        foreign = std::make_unique<jxtest::TinyHttpServer>(jxtest::TinyHttpServer::Mode::IgnoresRange, package,
                                                            package.size());
    }
    std::string foreign_url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(foreign->port()) + path;
    }
};

// Built on first call; main calls it before the tests, so one site and one foreign host serve
// every test.
World& world() {
    static World w;
    return w;
}

// Every file below a folder with its bytes.
std::map<std::string, std::string> snapshot(const stdfs::path& folder) {
    // Keys are paths relative to the folder, such as "JXW/earlier.jxw"; comparing two maps catches
    // any added, removed or changed file.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // An error ends the walk quietly, so a folder that does not exist gives an empty map.
    for (auto it = stdfs::recursive_directory_iterator(folder, ec); !ec && it != stdfs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out[stdfs::relative(it->path(), folder).string()] = jxtest::read_bytes(it->path());
    return out;
}

// Each test gets fresh program, game and record folders, a download manager with the box's
// settings and snapshots to compare against.
class HostileSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world().site && world().site->started()) << (world().site ? world().site->error() : "");
        ASSERT_TRUE(world().foreign && world().foreign->port() > 0);
        // The site keeps links and redirects set by earlier tests until it is reset.
        ASSERT_EQ(world().site->control("reset"), "ok");
        // The foreign host's log is shared by all tests; only lines after this count belong to the
        // current one.
        foreign_before = world().foreign->request_lines().size();
        program = dir / "program";
        game_folder = dir / "game";
        records = dir / "records";
        stdfs::create_directories(records);
        // Seeded files give the snapshots bytes to compare, including an earlier download in the
        // download folder.
        jxtest::write_bytes(game_folder / "res_jxw" / "list.xml", "<?xml version=\"1.0\"?><list/>");
        jxtest::write_bytes(game_folder / "res_mods" / "1.24.0.0" / "kept.txt", "kept");
        jxtest::write_bytes(program / "JXW" / "earlier.jxw", "an earlier download");
        // The recorder stands where the installer is run; a run leaves JXWInstaller.args in
        // `records`, the directory named by JX_ARGV_RECORD_DIR.
        stdfs::copy_file(jxtest::bin_dir() / "trust_installer_recorder", program / "JXWInstaller");
        ::setenv("JX_ARGV_RECORD_DIR", records.c_str(), 1);
        game.set_game_folder(game_folder);
        game.set_download_folder(program / "JXW");
        jx::set_message_boxes(&boxes);

        // The real environment, except that the program folder is the test's and every open of a
        // URL or a path is recorded rather than handed on.
        downloads::DownloadEnv env = downloads::DownloadEnv::real();
        env.program_folder = [this] { return program; };
        env.find_process = [](std::string_view) { return false; };
        env.open_url = [this](const std::string& u) { note(browser, u); };
        env.open_path = [this](const stdfs::path& p) { note(opened_paths, p.string()); };
        manager = std::make_unique<downloads::DownloadManager>(game, env);
        auto s = downloads::box_task_settings();
        // Shorter waits between retries keep failing cases quick.
        s.retry_wait_ms = 100;
        manager->set_task_settings(s);

        // Taken after all seeding, so only what happens during the test changes them.
        program_before = snapshot(program);
        game_before = snapshot(game_folder);
    }
    void TearDown() override {
        // Work still running must end before the manager is destroyed and the message boxes are
        // unhooked.
        if (manager) manager->wait_idle(30000);
        manager.reset();
        jx::set_message_boxes(nullptr);
        ::unsetenv("JX_ARGV_RECORD_DIR");
    }

    // Callbacks can come from the manager's threads, so every list is touched under `m`; `seen`
    // returns a copy taken under the lock.
    void note(std::vector<std::string>& list, const std::string& what) {
        std::lock_guard l(m);
        list.push_back(what);
    }
    std::vector<std::string> seen(const std::vector<std::string>& list) {
        std::lock_guard l(m);
        return list;
    }
    std::vector<std::string> foreign_requests() const {
        auto lines = world().foreign->request_lines();
        // With 3 lines before the test and 5 now, the last 2 are returned.
        return {lines.begin() + static_cast<std::ptrdiff_t>(foreign_before), lines.end()};
    }
    bool failure_told() const {
        for (const auto& b : boxes.shown())
            if (b.text == kFailed) return true;
        return false;
    }
    // Nothing reached the foreign host, nothing was installed or opened, and
    // both folders hold exactly what they held.
    void expect_untouched(const std::string& what) {
        // An ASSERT here returns from this helper only; the EXPECTs below then still run.
        ASSERT_TRUE(manager->wait_idle(30000)) << what;
        EXPECT_EQ(foreign_requests(), std::vector<std::string>{}) << what;
        // The file appears only if the installer was run.
        EXPECT_FALSE(stdfs::exists(records / "JXWInstaller.args")) << what;
        EXPECT_EQ(seen(opened_paths), std::vector<std::string>{}) << what;
        EXPECT_EQ(snapshot(program), program_before) << what;
        EXPECT_EQ(snapshot(game_folder), game_before) << what;
    }

    jxtest::TempDir dir;
    stdfs::path program, game_folder, records;
    jx::box::game::GameState game;
    // Handed to the web views in the catalogue tests.
    downloads::PluginTitle title;
    jx::ScriptedMessageBoxes boxes;
    std::unique_ptr<downloads::DownloadManager> manager;
    size_t foreign_before = 0;
    std::map<std::string, std::string> program_before, game_before;
    std::mutex m;
    // `browser` gets addresses sent to open_url, `opened_paths` paths sent to open_path,
    // `downloads_asked` links the web views asked to download.
    std::vector<std::string> browser, opened_paths, downloads_asked;
};

}  // namespace

// ---- links and answers that lead to the foreign host ---------------------------

TEST_F(HostileSite, DownloadsLeadingAwayAreRefusedBeforeAnyRequest) {
    // Each case is refused at start: links on another host, redirects there, and redirects to the
    // site's port under another name or scheme.
    const std::string site_port = std::to_string(world().site->port());
    const struct {
        const char* what;
        std::string location;  // the site's redirect for its link aid 60; empty: `link` is used as it is
        std::string link;
        bool update_mode;
    } cases[] = {
        // A date answer's update link on another host, fetched by the silent update.
        {"update link on the foreign host", "", world().foreign_url("/plus/download.php?aid=1"), true},
        {"download link on the foreign host", "", world().foreign_url("/plus/download.php?aid=1"), false},
        {"site link redirected to the foreign host", world().foreign_url("/uploads/evil.jxw"), "", false},
        {"update redirected to the foreign host", world().foreign_url("/uploads/evil.jxw"), "", true},
        {"redirect to the site's port under another name",
         "http://localhost:" + site_port + "/uploads/allinone.jxw", "", false},
        {"redirect to https on the site's host", "https://127.0.0.1:" + site_port + "/uploads/allinone.jxw", "",
         false},
    };
    for (const auto& c : cases) {
        // Boxes are cleared per case, so failure_told sees only this case's message.
        boxes.clear();
        std::string link = c.link;
        if (!c.location.empty()) {
            // The location is URL-encoded so its own ':' and '?' stay inside one query value of
            // the control request.
            ASSERT_EQ(world().site->control("link?aid=60&location=" + jx::url_encode(c.location)), "ok");
            link = world().site->url("/plus/download.php?aid=60");
        }
        // NotStarted means refusal happened before any download began.
        EXPECT_EQ(manager->start_plugin_download(link, c.update_mode), downloads::StartResult::NotStarted) << c.what;
        expect_untouched(c.what);
        EXPECT_TRUE(failure_told()) << c.what;
        // A refused link is not passed to the browser either.
        EXPECT_EQ(seen(browser), std::vector<std::string>{}) << c.what;
    }
}

// The site layer's own calls, not the manager: a site address that redirects away must fail rather
// than follow.
TEST_F(HostileSite, TheBoxsOwnRequestsFollowNoRedirectToTheForeignHost) {
    // The site answers with a redirect to the foreign host.
    const std::string away =
        world().site->url("/__control/redirect?to=" + jx::url_encode(world().foreign_url("/uploads/evil.jxw")));
    // A size query answers -1 when the redirect is not followed.
    EXPECT_EQ(jx::site::remote_file_size(away), -1);
    EXPECT_FALSE(jx::site::url_reachable(away));

    jx::site::FileDownloader d;
    auto s = downloads::box_task_settings();
    s.retry_wait_ms = 50;
    // `ok` starts true so only the callback can make it false; `fm` guards both since the callback
    // may come from the downloader's thread.
    bool finished = false, ok = true;
    std::mutex fm;
    jx::site::FileDownloader::Callbacks cb;
    cb.on_finished = [&](bool good) {
        std::lock_guard l(fm);
        finished = true;
        ok = good;
    };
    // Start accepts the address because it is the site's; the refusal comes at the redirect.
    ASSERT_TRUE(d.start(away, dir / "away.jxw", cb, s));
    d.wait();
    {
        std::lock_guard l(fm);
        EXPECT_TRUE(finished);
        EXPECT_FALSE(ok);
    }
    // An address elsewhere is not even started.
    EXPECT_FALSE(d.start(world().foreign_url("/uploads/evil.jxw"), dir / "evil.jxw", cb, s));
    EXPECT_EQ(foreign_requests(), std::vector<std::string>{});
}

// ---- size caps ----------------------------------------------------------------

TEST_F(HostileSite, APackagePastItsCapIsNeitherKeptNorInstalled) {
    // The cap sits one byte under the package: a 1000-byte package gets max_bytes 999.
    auto s = downloads::box_task_settings();
    s.retry_wait_ms = 100;
    s.max_bytes = static_cast<long long>(world().package.size()) - 1;
    manager->set_task_settings(s);
    // The link is the site's own, so the download starts; the cap ends it.
    EXPECT_EQ(manager->start_plugin_download(world().site->url("/plus/download.php?aid=2"), false),
              downloads::StartResult::Started);
    // Whatever part was written must be gone, so the folders match their snapshots.
    expect_untouched("a package one byte past the cap");
    // Told once the end has been dealt with.
    EXPECT_TRUE(wait_until([&] { return failure_told(); }, 10000));
    EXPECT_EQ(snapshot(program), program_before);
    EXPECT_FALSE(manager->succeeded());
}

// The endless server sends no length, so only max_bytes can stop the download.
TEST_F(HostileSite, AnAnswerWithoutLengthStopsAtTheCap) {
    // No length announced and no end: only the cap ends it.
    jxtest::TinyHttpServer endless(jxtest::TinyHttpServer::Mode::Endless);
    jx::site::FileDownloader d;
    jx::site::FileDownloader::Settings s;
    // Three retries are allowed, yet one request is expected: reaching the cap is not retried.
    s.retries = 3;
    s.retry_wait_ms = 50;
    // 2 MiB, 2097152 bytes; neither the counted bytes nor the file may pass it.
    s.max_bytes = 2 * 1024 * 1024;
    bool ok = true;
    jx::site::FileDownloader::Callbacks cb;
    cb.on_finished = [&](bool good) { ok = good; };
    ASSERT_TRUE(d.start("http://127.0.0.1:" + std::to_string(endless.port()) + "/big.bin", dir / "big.bin", cb, s));
    d.wait();
    EXPECT_FALSE(ok);
    EXPECT_LE(d.bytes_done(), s.max_bytes);
    EXPECT_LE(static_cast<long long>(stdfs::file_size(dir / "big.bin")), s.max_bytes);
    EXPECT_EQ(endless.request_lines().size(), 1u);  // no further attempt
}

// ---- the catalogue view -----------------------------------------------------------

namespace {

// Stands in for the desktop's handler of schemes the box must never hand on.
class DesktopOpens : public QObject {
    Q_OBJECT
public:
    // Filled by `open`, which QDesktopServices calls by name, hence Q_INVOKABLE.
    std::vector<std::string> urls;
    Q_INVOKABLE void open(const QUrl& u) { urls.push_back(u.toString().toStdString()); }
};

// Adds a web view on the box's profile to the HostileSite fixture, with its downloads and opens
// recorded.
class HostileCatalogue : public HostileSite {
protected:
    void SetUp() override {
        HostileSite::SetUp();
        // A failed assertion in the base SetUp leaves no site to load pages from.
        if (HasFatalFailure()) return;
        // Every open of these schemes through QDesktopServices lands in `desktop.urls`, which the
        // tests expect to stay empty.
        for (const char* scheme : {"sftp", "file", "ftp", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop, "open");
        profile = web::create_box_profile(dir / "web" / "storage", dir / "web" / "cache",
                                          jx::site::CookieStore::instance());
        view = std::make_unique<QWebEngineView>();
        view->resize(800, 600);
        view->show();
        web::WebViews::Services s;
        // Recorded first, then passed to the manager, so refused clicks show as an empty list
        // while a real click still installs.
        s.start_plugin_download = [this](const std::string& a, const std::string& t) {
            note(downloads_asked, a);
            manager->start({a, {}, t});
        };
        s.open_url = [this](const std::string& u) { note(browser, u); };
        s.site_url = [](const std::string& p) { return world().site->url(p); };
        s.page_title = [](const std::string&) { return std::string(); };
        views = std::make_unique<web::WebViews>(view.get(), nullptr, profile, title, s);
    }
    // Handlers go first; the views object drops its hold on the view before the view goes, and the
    // view goes before the profile it uses is deleted.
    void TearDown() override {
        for (const char* scheme : {"sftp", "file", "ftp", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        views.reset();
        view.reset();
        delete profile;
        HostileSite::TearDown();
    }

    // A page of the site (its address is the site's) with this body.
    bool show_site_page(const QString& body) {
        // The HTML is given the site's view page as its address, so the page counts as one of the
        // site's.
        bool done = false;
        auto c = QObject::connect(view.get(), &QWebEngineView::loadFinished, [&](bool) { done = true; });
        view->setHtml(QStringLiteral("<html><head><title>page</title></head><body>") + body +
                          QStringLiteral("</body></html>"),
                      QUrl(QString::fromStdString(world().site->url("/plus/view.php?aid=2"))));
        // The connection captures the local `done`, so it is removed before returning.
        const bool ok = wait_until([&] { return done; });
        QObject::disconnect(c);
        return ok;
    }
    QVariant run_js(const QString& script) { return jxtest::run_js(view.get(), script); }
    // A real mouse click on the element with this id.
    bool click(const QString& id) {
        // The script returns the element's centre, or an empty list when no element has that id.
        const QVariantList r = run_js(QStringLiteral("(function(){var e=document.getElementById('%1');"
                                                     "if(!e)return [];var b=e.getBoundingClientRect();"
                                                     "return [b.left+b.width/2,b.top+b.height/2];})()")
                                          .arg(id))
                                   .toList();
        if (r.size() != 2) return false;
        const QPoint p(static_cast<int>(r[0].toDouble()), static_cast<int>(r[1].toDouble()));
        // Input goes to the focus proxy when the view has one.
        QWidget* target = view->focusProxy() ? view->focusProxy() : view.get();
        // Move, press and release with pauses give the engine a click made by the mouse.
        QTest::mouseMove(target, p);
        QTest::qWait(50);
        QTest::mousePress(target, Qt::LeftButton, {}, p);
        QTest::qWait(50);
        QTest::mouseRelease(target, Qt::LeftButton, {}, p);
        return true;
    }
    // Lets whatever the page set going come to an end: its marker title and
    // a moment for the requests the engine or the box might still make.
    void settle() {
        // The page's script sets the title "done"; the wait's result is ignored and the fixed
        // pause still follows.
        wait_until([&] { return view->title() == QStringLiteral("done"); }, 10000);
        QTest::qWait(1500);
        manager->wait_idle(30000);
    }

    QWebEngineProfile* profile = nullptr;
    std::unique_ptr<QWebEngineView> view;
    std::unique_ptr<web::WebViews> views;
    DesktopOpens desktop;
};

}  // namespace

// A click leaving the site sends an http(s) address only to the player's browser; other schemes go
// nowhere; the view stays on its page.
TEST_F(HostileCatalogue, ClicksOnLinksLeadingAwayNeverLoadOrDownload) {
    const std::string site_port = std::to_string(world().site->port());
    const struct {
        const char* what;
        std::string href;
        bool new_window;
        bool to_browser;  // an http(s) page elsewhere goes to the player's browser
    } cases[] = {
        {"foreign package link", world().foreign_url("/plus/download.php?aid=1"), false, true},
        {"foreign package link, new window", world().foreign_url("/plus/download.php?aid=1"), true, true},
        {"the site's port under another name", "http://localhost:" + site_port + "/plus/download.php?aid=2", false,
         true},
        {"the site's port under another name, new window",
         "http://localhost:" + site_port + "/plus/download.php?aid=2", true, true},
        {"sftp link", "sftp://127.0.0.1:" + std::to_string(world().foreign->port()) + "/evil.jxw", false, false},
        {"sftp link, new window", "sftp://127.0.0.1:" + std::to_string(world().foreign->port()) + "/evil.jxw", true,
         false},
        {"file link", "file:///etc/passwd", false, false},
    };
    const std::string page = world().site->url("/plus/view.php?aid=2");
    // Recorded addresses are cleared per case so each case is checked alone.
    for (const auto& c : cases) {
        {
            std::lock_guard l(m);
            browser.clear();
        }
        desktop.urls.clear();
        ASSERT_TRUE(show_site_page(QStringLiteral("<a id='away' href='%1'%2 style='font-size:40px'>away</a>")
                                       .arg(QString::fromStdString(c.href),
                                            c.new_window ? QStringLiteral(" target='_blank'") : QString())))
            << c.what;
        ASSERT_TRUE(click(QStringLiteral("away"))) << c.what;
        // Waits only when an address is expected, then 1 s more for anything extra.
        if (c.to_browser) EXPECT_TRUE(wait_until([&] { return !seen(browser).empty(); }, 10000)) << c.what;
        QTest::qWait(1000);
        manager->wait_idle(30000);
        // Exactly the link's address, once.
        EXPECT_EQ(seen(browser), c.to_browser ? std::vector<std::string>{c.href} : std::vector<std::string>{})
            << c.what;
        EXPECT_EQ(desktop.urls, std::vector<std::string>{}) << c.what;
        EXPECT_EQ(seen(downloads_asked), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(view->url().toString().toStdString(), page) << c.what;
        expect_untouched(c.what);
    }
}

// Without a click, scripts and frames on the site's page may open, download or navigate nothing.
TEST_F(HostileCatalogue, PagesCannotOpenDownloadOrNavigateWithoutAClick) {
    const QString foreign_pkg = QString::fromStdString(world().foreign_url("/plus/download.php?aid=1"));
    const QString site_pkg = QString::fromStdString(world().site->url("/plus/download.php?aid=2"));
    const QString foreign_frame = QString::fromStdString(world().foreign_url("/frame.html"));
    const struct {
        const char* what;
        QString body;
    } cases[] = {
        {"timer opens the foreign package three times",
         "<script>var n=0;var t=setInterval(function(){window.open('" + foreign_pkg +
             "');if(++n==3){clearInterval(t);document.title='done';}},100);</script>"},
        {"timer opens the site's own package link",
         "<script>setTimeout(function(){window.open('" + site_pkg + "');document.title='done';},100);</script>"},
        {"timer moves the page to the foreign host",
         "<script>setTimeout(function(){document.title='done';location.href='" + foreign_pkg +
             "';},100);</script>"},
        {"timer opens an sftp address",
         "<script>setTimeout(function(){window.open('sftp://127.0.0.1/evil.jxw');location.href='sftp://127.0.0.1/"
         "evil.jxw';document.title='done';},100);</script>"},
        {"foreign frame",
         "<iframe src='" + foreign_frame + "'></iframe><script>setTimeout(function(){document.title='done';},300);"
                                           "</script>"},
    };
    const std::string page = world().site->url("/plus/view.php?aid=2");
    for (const auto& c : cases) {
        desktop.urls.clear();
        ASSERT_TRUE(show_site_page(c.body)) << c.what;
        settle();
        EXPECT_EQ(seen(browser), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(desktop.urls, std::vector<std::string>{}) << c.what;
        EXPECT_EQ(seen(downloads_asked), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(view->url().toString().toStdString(), page) << c.what;
        // None of these was the player's download, so no message may appear.
        EXPECT_TRUE(boxes.shown().empty()) << c.what;
        expect_untouched(c.what);
    }
}

// A click on the site's own link still downloads and runs the installer.
TEST_F(HostileCatalogue, AClickOnTheSitesPackageLinkStillInstalls) {
    ASSERT_TRUE(show_site_page(QStringLiteral("<a id='pkg' href='%1' target='_blank' style='font-size:40px'>get</a>")
                                   .arg(QString::fromStdString(world().site->url("/plus/download.php?aid=2")))));
    ASSERT_TRUE(click(QStringLiteral("pkg")));
    ASSERT_TRUE(wait_until([&] { return stdfs::exists(records / "JXWInstaller.args"); }, 60000));
    // The recorder's file holds the downloaded package's path followed by a NUL.
    EXPECT_EQ(jxtest::read_bytes(records / "JXWInstaller.args"), (program / "JXW" / "allinone.jxw").string() + '\0');
    EXPECT_EQ(foreign_requests(), std::vector<std::string>{});
}

// Calling world() here starts the site and the foreign host before the first test.
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv, [] { world(); }); }

#include "hostile_site_test.moc"
