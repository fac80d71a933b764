// The download manager against the demo site: plug-in links, the package
// download with its questions, the installer hand-off (a stand-in installer
// records its arguments), busy refusals, cancel, broken transfers.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "box/downloads/download_manager.h"
#include "box/plugins/plugin_updates.h"
#include "site/http_client.h"
#include "common/platform/process.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "tests/site/site_env.h"
#include "tests/support/wait.h"

using namespace jx::box::downloads;
namespace stdfs = std::filesystem;
using jxtest::SiteEnvironment;

// Runs the download manager end to end against the shared demo site. Each Downloads test gets a
// fresh setup: the site is reset, a temporary program/game/records tree is built, game state and
// message boxes point into it, and a new DownloadManager is created. That manager's environment
// records opened URLs, opened paths and settings-page requests instead of touching the desktop.
// Tests start a download or hand-off, then pump progress_tick the way the window's timer does
// until the manager is idle. They then compare files, the installer's recorded arguments,
// DisplayLog labels and the scripted message boxes. A fixture subclass that needs another
// downloader sets make_downloader in its constructor, so SetUp can copy it into the environment.
JXTEST_SITE_ENVIRONMENT();

namespace {

// Every test shares this one demo site. The fixture's SetUp sends it "reset", but plain TEST cases
// use only pure functions and never touch it.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

// The manager must show exactly this text when the package file already exists in the download
// folder. AlreadyDownloadedPackageAsksYesNoCancel compares it byte for byte, including the CRLF
// breaks and the spaces before them, so any change must match the manager's own text.
const std::string kAskAgain =
    "检测到这个插件已经下载过了，您是否需要继续下载？\r\n- [是] 重新下载该插件 \r\n- [否] 直接安装已下载的插件 "
    "\r\n- [取消] 不下载";

// A program that runs under a name of the caller's choosing (the other box,
// the game) until the test ends.
class NamedProcess {
public:
    // Copies /bin/sleep under the chosen name and execs that copy with argv[0] set to the name and
    // an argument of 120, so the process list reports the chosen name. It then polls find_process
    // up to 250 times, 20 ms apart (about 5 seconds), and returns even if the name never shows up.
    NamedProcess(const stdfs::path& folder, const std::string& name) {
        const stdfs::path exe = folder / name;
        // Overwriting lets the same name be reused in one folder without copy_file throwing.
        stdfs::copy_file("/bin/sleep", exe, stdfs::copy_options::overwrite_existing);
        pid_ = ::fork();
        // Only the child takes this branch. If exec fails, _exit ends it with 127 without running
        // the parent's atexit handlers or test teardown.
        if (pid_ == 0) {
            ::execl(exe.c_str(), name.c_str(), "120", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Until the process list shows it under its new name.
        for (int i = 0; i < 250 && !jx::platform::find_process(name); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also correct when the manager has already ended the process: the child stays unreaped, so
    // its pid cannot be reused before this kill and waitpid. Reaping here keeps a zombie from
    // outliving the test.
    ~NamedProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    // Stays -1 when fork failed, and the destructor then has nothing to end.
    pid_t pid_ = -1;
};

// What the strip was told, in order.
struct DisplayLog {
    // Guards every field. The display callbacks may run on threads other than the test's, so tests
    // lock m before reading bars, cancel_shown or timer_running directly.
    std::mutex m;
    // Holds distinct changes only: set_label calls of "A", "A", "B", "A" are stored as A, B, A.
    std::vector<std::string> labels;
    // Every bar value in call order, repeats included. Tests look only at the last one.
    std::vector<int> bars;
    std::vector<bool> cancel_shown;
    // Only the latest state the manager asked for; true means the window's progress timer should
    // run.
    bool timer_running = false;
    int taskbar_clears = 0;

    // The callbacks capture this, so the DisplayLog must outlive any manager given the display.
    // The fixture declares log before manager, so the manager is destroyed first.
    ProgressDisplay display() {
        ProgressDisplay d;
        d.set_label = [this](const std::string& t) {
            std::lock_guard l(m);
            if (labels.empty() || labels.back() != t) labels.push_back(t);
        };
        d.set_bar = [this](int v) {
            std::lock_guard l(m);
            bars.push_back(v);
        };
        d.show_cancel = [this](bool v) {
            std::lock_guard l(m);
            cancel_shown.push_back(v);
        };
        d.run_timer = [this](bool run) {
            std::lock_guard l(m);
            timer_running = run;
        };
        d.taskbar_clear = [this] {
            std::lock_guard l(m);
            ++taskbar_clears;
        };
        return d;
    }
    // Returns a copy taken under the lock, so callers can search it without holding m.
    std::vector<std::string> label_list() {
        std::lock_guard l(m);
        return labels;
    }
    // Empty string when no label was ever set, so comparisons on a fresh log simply fail instead
    // of reading past the end.
    std::string last_label() {
        std::lock_guard l(m);
        return labels.empty() ? std::string() : labels.back();
    }
};

class Downloads : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed start of the site aborts each test here with the site's own error, before
        // anything else runs.
        ASSERT_TRUE(site().started()) << site().error();
        ASSERT_EQ(site().control("reset"), "ok");
        stdfs::create_directories(dir / "program");
        stdfs::create_directories(dir / "game");
        stdfs::create_directories(dir / "records");
        // The stand-in installer records its arguments.
        stdfs::copy_file(jxtest::bin_dir() / "downloads_argv_recorder", dir / "program" / "JXWInstaller");
        ::setenv("JX_ARGV_RECORD_DIR", (dir / "records").c_str(), 1);
        // Downloads land in program/JXW, the folder jxw_folder() names; the installer was copied
        // into program itself.
        game.set_game_folder(dir / "game");
        game.set_download_folder(dir / "program" / "JXW");
        // Routes all message boxes to the scripted object, which answers from queued replies.
        // TearDown clears the pointer, so no later test reaches this fixture's member after it is
        // gone.
        jx::set_message_boxes(&boxes);

        // Starts from the real environment and replaces only what would reach the desktop.
        // Starting programs stays real, so the installer actually launched is the recorder copied
        // into program/JXWInstaller.
        env = DownloadEnv::real();
        env.program_folder = [this] { return dir / "program"; };
        env.open_url = [this](const std::string& url) {
            std::lock_guard l(m);
            opened_urls.push_back(url);
        };
        env.open_path = [this](const stdfs::path& p) {
            std::lock_guard l(m);
            opened_paths.push_back(p);
        };
        env.open_settings_page = [this] { ++settings_pages; };
        // Empty unless a subclass filled it in its constructor; otherwise the real environment's
        // downloader factory stays.
        if (make_downloader) env.make_downloader = make_downloader;
        make_manager();
    }
    // A manager on `env` (again, after a test changed it).
    void make_manager() {
        // Waits for any running download before destroying the old manager, so no thread or
        // callback of it runs on a destroyed object. Tests that change env call this again to
        // rebuild.
        if (manager) manager->wait_idle(30000);
        manager.reset();
        manager = std::make_unique<DownloadManager>(game, env, log.display());
        auto s = box_task_settings();
        s.retry_wait_ms = 200;  // the real wait is seconds long
        manager->set_task_settings(s);
        // Outcomes are appended under the fixture's m, not log.m; tests lock m before reading or
        // clearing them.
        manager->set_completion_callback([this](const DownloadOutcome& o) {
            std::lock_guard l(m);
            outcomes.push_back(o);
        });
    }
    void TearDown() override {
        // Lets a download a test left running finish or fail, for up to 30 seconds, before the
        // manager is destroyed.
        if (manager) manager->wait_idle(30000);
        manager.reset();
        jx::set_message_boxes(nullptr);
        ::unsetenv("JX_ARGV_RECORD_DIR");
    }

    // aid picks an entry on the demo site; the site answers with a redirect to a package. Some
    // aids (such as 999) have no location, and tests can add aids through the "link" control.
    std::string link(int aid) const { return site().url("/plus/download.php?aid=" + std::to_string(aid)); }
    stdfs::path jxw_folder() const { return dir / "program" / "JXW"; }
    // Fetches the package straight from the site so tests can compare the whole downloaded file.
    // The name is percent-encoded so non-ASCII names such as aid 1's resolve.
    std::string package_bytes(const std::string& name) const {
        return jx::site::http_request(site().url("/uploads/" + jx::url_encode(name)));
    }

    // Runs the progress timer the way the window does until the download
    // has ended and been dealt with.
    bool run_until_idle(int limit_ms = 60000) {
        // Ticks only while busy and before the deadline, then waits up to limit_ms more for idle.
        // One last tick lets the display show the final state. The whole call can take about twice
        // limit_ms, and it returns false if the manager never went idle.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        while (manager->busy() && std::chrono::steady_clock::now() < end) {
            manager->progress_tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const bool idle = manager->wait_idle(limit_ms);
        manager->progress_tick();
        return idle;
    }

    // The installer's arguments; empty when it was not started. Waits a
    // little for a started one to write them.
    std::vector<std::string> installer_args(int wait_ms = 3000) {
        // Polls wait_ms / 50 times: 3000 gives 60 rounds, 300 gives 6. Tests pass short waits
        // where no start is expected, so a negative check costs little time.
        const stdfs::path f = dir / "records" / "JXWInstaller.args";
        for (int i = 0; i < wait_ms / 50 && !stdfs::exists(f); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return jxtest::read_args(f);
    }

    std::vector<std::string> box_texts() {
        std::vector<std::string> out;
        // Texts only, in the order shown; titles and kinds are read from boxes.shown() directly.
        for (const auto& b : boxes.shown()) out.push_back(b.text);
        return out;
    }

    jxtest::TempDir dir;
    jx::box::game::GameState game;
    jx::ScriptedMessageBoxes boxes;
    DisplayLog log;
    DownloadEnv env;
    std::unique_ptr<DownloadManager> manager;

    // Guards opened_urls, opened_paths and outcomes, which are filled from environment and
    // completion callbacks.
    std::mutex m;
    std::vector<std::string> opened_urls;
    std::vector<stdfs::path> opened_paths;
    std::vector<DownloadOutcome> outcomes;
    // The downloader the manager gets (a plain one when empty); set before SetUp.
    std::function<std::unique_ptr<jx::site::FileDownloader>()> make_downloader;
    // Atomic because the settings-page callback increments it without taking m.
    std::atomic<int> settings_pages{0};
};

}  // namespace

// package_file_name takes the address's last piece, after a slash or a backslash, and
// percent-decodes it. It refuses any result that could leave the folder or is unusable: parent
// references written plainly or escaped, escaped separators, an empty name, or an escaped line
// break.
TEST(PackageNames, DecodedAndKeptInsideTheFolder) {
    const struct {
        const char* address;
        const char* name;  // "" : refused
    } cases[] = {
        {"http://h/uploads/allinone.jxw", "allinone.jxw"},
        {"http://h/uploads/%E7%8B%99%E5%87%BB%E5%87%86%E6%98%9F.jxw", "狙击准星.jxw"},
        {"http://h/uploads/%BE%D1%BB%F7.jxw", "狙击.jxw"},  // GBK escapes
        {"http://h/uploads\\a.wbp", "a.wbp"},
        {"http://h/uploads/..%2F..%2Fevil.jxw", ""},
        {"http://h/uploads/..%5Cevil.jxw", ""},
        {"http://h/uploads/..", ""},
        {"http://h/uploads/%2E%2E", ""},
        {"http://h/uploads/", ""},
        {"http://h/uploads/a%0Ab.jxw", ""},
    };
    // Streaming the address makes a failing case name itself in the output.
    for (const auto& c : cases) EXPECT_EQ(package_file_name(c.address), c.name) << c.address;
}

// redirect_target resolves the Location header against the link. A root-relative path keeps
// scheme, host and port; a bare relative name resolves against the link's folder; a full URL is
// taken as is in any letter case. Non-ASCII path bytes come back as lower-case percent escapes, a
// scheme-relative reference borrows only the scheme, and a missing header yields the site root
// with no trailing slash.
TEST(RedirectTargets, RelativeKeepsSchemeHostAndPort) {
    const struct {
        const char* link;
        const char* headers;
        const char* target;
    } cases[] = {
        {"http://127.0.0.1:8080/plus/download.php?aid=2", "HTTP/1.1 302 Found\r\nlocation: /uploads/a.jxw\r\n\r\n",
         "http://127.0.0.1:8080/uploads/a.jxw"},
        // A relative name resolves against the link's folder, as a browser does.
        {"https://site.example/plus/download.php?aid=2", "HTTP/1.1 302 Found\r\nlocation: uploads/a.jxw\r\n\r\n",
         "https://site.example/plus/uploads/a.jxw"},
        {"http://h:81/plus/download.php?aid=1", "HTTP/1.1 302 Found\r\nlocation: http://cdn/uploads/b.wbp\r\n\r\n",
         "http://cdn/uploads/b.wbp"},
        {"http://h:81/plus/download.php?aid=1", "HTTP/1.1 302 Found\r\nlocation: HTTPS://cdn/uploads/b.wbp\r\n\r\n",
         "HTTPS://cdn/uploads/b.wbp"},
        // "http" inside a path does not make it absolute.
        {"http://127.0.0.1:8080/plus/download.php?aid=2",
         "HTTP/1.1 302 Found\r\nlocation: /uploads/http加速.jxw\r\n\r\n",
         "http://127.0.0.1:8080/uploads/http%e5%8a%a0%e9%80%9f.jxw"},
        // A reference without scheme keeps the link's scheme, not its host.
        {"https://site.example/plus/download.php?aid=2", "HTTP/1.1 302 Found\r\nlocation: //cdn.example/x.jxw\r\n\r\n",
         "https://cdn.example/x.jxw"},
        // No location header: the root of the link's site.
        {"http://h:81/plus/download.php?aid=9", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", "http://h:81"},
    };
    for (const auto& c : cases) EXPECT_EQ(redirect_target(c.link, c.headers), c.target) << c.link;
}

// Three package sources per the case comment. Each must download in full, start the installer with
// only the local path, and leave the display at 100 with the timer stopped and cancel hidden.
TEST_F(Downloads, PluginLinkDownloadsWithProgressAndStartsTheInstaller) {
    // aid 1: absolute location with a percent-escaped UTF-8 name; aid 2: a
    // relative location on a site with a port; aid 4: a plain name.
    const struct {
        int aid;
        const char* file;
        const char* title;
    } cases[] = {{1, "狙击准星.jxw", "狙击准星"}, {2, "allinone.jxw", ""}, {4, "damage_panel.jxw", "伤害面板"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Removing the record file means installer_args sees only this case's start, not the
        // previous case's.
        stdfs::remove(dir / "records" / "JXWInstaller.args");
        // At 40000 bytes per second the transfer lasts long enough for run_until_idle's ticks to
        // record labels and bars. The throttle is lifted afterwards so later cases and tests start
        // at full speed.
        ASSERT_EQ(site().control("throttle?bps=40000"), "ok");
        manager->start({link(c.aid), {}, c.title});
        EXPECT_TRUE(manager->busy());
        ASSERT_TRUE(run_until_idle());
        ASSERT_EQ(site().control("throttle?bps=0"), "ok");

        const stdfs::path local = jxw_folder() / c.file;
        EXPECT_EQ(jxtest::read_bytes(local), package_bytes(c.file));
        EXPECT_EQ(installer_args(), std::vector<std::string>{local.string()});
        EXPECT_TRUE(manager->completed());
        EXPECT_EQ(manager->percentage(), 100);
        const auto labels = log.label_list();
        // With a title, the expected progress label is a fixed prefix followed by the title;
        // without one (aid 2) it is another fixed text with no name.
        const std::string progress = *c.title ? std::string("下载：") + c.title : "下载中：";
        EXPECT_NE(std::find(labels.begin(), labels.end(), progress), labels.end()) << labels.back();
        {
            std::lock_guard l(log.m);
            EXPECT_EQ(log.bars.back(), 100);
            EXPECT_FALSE(log.timer_running);
            EXPECT_FALSE(log.cancel_shown.back());
        }
        EXPECT_TRUE(boxes.shown().empty());
        // Labels are cleared so the next case's search sees only its own labels, since set_label
        // drops a repeat of the last label.
        log.labels.clear();
    }
}

TEST_F(Downloads, RefusesPackageNamesThatLeaveTheDownloadFolder) {
    for (const char* escaped : {"..%2F..%2Fevil.jxw", "..%5C..%5Cevil.jxw"}) {
        SCOPED_TRACE(escaped);
        boxes.clear();
        // For "..%2F..%2Fevil.jxw" this gives "../../evil.jxw", the name the site is told to
        // report alongside the escaped location.
        const std::string raw = jx::url_decode(escaped, false);
        // Aid 50 serves the same bytes as aid 2 but redirects to a location whose file name climbs
        // out of uploads.
        ASSERT_EQ(site().control("link?aid=50&copy_of=2&location=BASE/uploads/" + jx::url_encode(escaped) +
                                 "&name=" + jx::url_encode(raw)),
                  "ok");
        manager->start_plugin_download(link(50), false);
        ASSERT_TRUE(run_until_idle());
        EXPECT_FALSE(manager->busy());
        ASSERT_FALSE(boxes.shown().empty());
        EXPECT_EQ(boxes.shown().back().text, "下载失败！");
        // Refused for its name, not for a missing file on the site.
        EXPECT_EQ(boxes.shown().back().title, "信息：");
        EXPECT_FALSE(stdfs::exists(dir / "evil.jxw"));
        EXPECT_FALSE(stdfs::exists(dir / "program" / "evil.jxw"));
        // Written this way so a download folder that was never created also passes; only a folder
        // holding something fails.
        EXPECT_FALSE(stdfs::exists(jxw_folder()) && !stdfs::is_empty(jxw_folder()));
        EXPECT_TRUE(installer_args(300).empty());
    }
}

// Yes downloads again and installs, No installs the earlier copy untouched, and Cancel neither
// downloads nor installs. Each case shows exactly one question.
TEST_F(Downloads, AlreadyDownloadedPackageAsksYesNoCancel) {
    const struct {
        jx::MsgAnswer answer;
        bool downloaded_again;
        bool installed;
    } cases[] = {{jx::MsgAnswer::Yes, true, true}, {jx::MsgAnswer::No, false, true}, {jx::MsgAnswer::Cancel, false, false}};
    const stdfs::path local = jxw_folder() / "allinone.jxw";
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        boxes.clear();
        log.labels.clear();
        stdfs::remove(dir / "records" / "JXWInstaller.args");
        // The file is rewritten every case so the question is always triggered, including after
        // Yes replaced it with the real package.
        jxtest::write_bytes(local, "the copy downloaded earlier");
        // The reply is queued before the start because the question is asked while
        // start_plugin_download runs.
        boxes.push_answer(c.answer);
        manager->start_plugin_download(link(2), false);
        ASSERT_TRUE(run_until_idle());

        ASSERT_EQ(boxes.shown().size(), 1u);
        EXPECT_EQ(boxes.shown()[0].text, kAskAgain);
        EXPECT_EQ(boxes.shown()[0].title, "Tarvel坦克世界盒子");
        EXPECT_EQ(boxes.shown()[0].kind, 32 + 3);
        EXPECT_EQ(jxtest::read_bytes(local),
                  c.downloaded_again ? package_bytes("allinone.jxw") : std::string("the copy downloaded earlier"));
        // Waits 3 seconds only where an install is expected; 300 ms is enough to show none began.
        EXPECT_EQ(installer_args(c.installed ? 3000 : 300),
                  c.installed ? std::vector<std::string>{local.string()} : std::vector<std::string>{});
        if (c.answer == jx::MsgAnswer::No) {
            EXPECT_EQ(log.last_label(), "下载完成！");
        }
    }
}

// Update modes replace an existing file without the kAskAgain question. The installer then gets a
// mode argument after the path: "1" for a single update, "2" for a batch step.
TEST_F(Downloads, UpdateModeReplacesTheFileWithoutAsking) {
    const stdfs::path local = jxw_folder() / "damage_panel.jxw";
    // A single update, and one step of a batch update (which names itself).
    const struct {
        bool batch_mode;
        const char* mode;
    } cases[] = {{false, "1"}, {true, "2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        stdfs::remove(dir / "records" / "JXWInstaller.args");
        log.labels.clear();
        jxtest::write_bytes(local, "an older release");
        // Fields are link, an empty second field, the title (batch only), the installer mode, and
        // no end action.
        Request request{link(4), {}, c.batch_mode ? "伤害面板" : "",
                        c.batch_mode ? InstallerMode::BatchUpdate : InstallerMode::Update, {}};
        ASSERT_EQ(site().control("throttle?bps=20000"), "ok");
        EXPECT_EQ(manager->start(request), StartResult::Started);
        ASSERT_TRUE(run_until_idle());
        ASSERT_EQ(site().control("throttle?bps=0"), "ok");
        EXPECT_TRUE(boxes.shown().empty());
        EXPECT_EQ(jxtest::read_bytes(local), package_bytes("damage_panel.jxw"));
        EXPECT_EQ(installer_args(), (std::vector<std::string>{local.string(), c.mode}));
        const auto labels = log.label_list();
        if (c.batch_mode) {
            // A batch step's first label is the update prefix with its name; a later label is the
            // in-progress update text with the same name.
            EXPECT_EQ(labels.front(), "更新：伤害面板");
            EXPECT_NE(std::find(labels.begin(), labels.end(), "正在更新：伤害面板"), labels.end());
        } else {
            EXPECT_NE(std::find(labels.begin(), labels.end(), "下载中："), labels.end());
        }
    }
}

TEST_F(Downloads, SecondLinkWhileBusyIsRefusedAndTheFirstIsInstalled) {
    // Throttled so the first download is surely still running when the second link arrives.
    ASSERT_EQ(site().control("throttle?bps=20000"), "ok");
    manager->start_plugin_download(link(4), false);
    ASSERT_TRUE(manager->busy());
    // The refusal is synchronous: its box is already recorded when the call returns, and the first
    // download keeps running.
    manager->start_plugin_download(link(2), false);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "请等待上一个插件下载完成！");
    EXPECT_EQ(boxes.shown()[0].title, "下载进行中");
    EXPECT_TRUE(manager->busy());
    // Other areas' plain downloads are refused the same way.
    EXPECT_FALSE(manager->start_download(site().url("/wothome/data/Effect.dat"), dir / "Effect.dat", false));
    ASSERT_EQ(site().control("throttle?bps=0"), "ok");
    ASSERT_TRUE(run_until_idle());
    const stdfs::path first = jxw_folder() / "damage_panel.jxw";
    // Only the first package is installed. The refused link and the refused plain download leave
    // no file behind.
    EXPECT_EQ(installer_args(), std::vector<std::string>{first.string()});
    EXPECT_EQ(jxtest::read_bytes(first), package_bytes("damage_panel.jxw"));
    EXPECT_FALSE(stdfs::exists(jxw_folder() / "allinone.jxw"));
    EXPECT_FALSE(stdfs::exists(dir / "Effect.dat"));
}

TEST_F(Downloads, CancelRemovesThePartialFileAndInstallsNothing) {
    // At 4000 bytes per second the download is slow enough to cancel midway. The loop waits up to
    // 4 seconds for the first bytes, ticking so the display shows the running state.
    ASSERT_EQ(site().control("throttle?bps=4000"), "ok");
    manager->start_plugin_download(link(4), false);
    const stdfs::path local = jxw_folder() / "damage_panel.jxw";
    for (int i = 0; i < 200 && manager->bytes_done() == 0; ++i) {
        manager->progress_tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(manager->bytes_done(), 0);
    manager->progress_tick();
    {
        std::lock_guard l(log.m);
        EXPECT_TRUE(log.cancel_shown.back());
        EXPECT_TRUE(log.timer_running);
    }
    // cancelled() and the cancel label are already in place when cancel returns, before the
    // manager goes idle. Removing the part file and resetting the bar and timer follow by the time
    // wait_idle succeeds.
    manager->cancel();
    EXPECT_TRUE(manager->cancelled());
    EXPECT_EQ(log.last_label(), "下载取消！");
    ASSERT_TRUE(manager->wait_idle(30000));
    EXPECT_FALSE(stdfs::exists(local));
    EXPECT_TRUE(stdfs::is_empty(jxw_folder()));
    EXPECT_EQ(log.last_label(), "下载取消！");
    {
        std::lock_guard l(log.m);
        EXPECT_EQ(log.bars.back(), 0);
        EXPECT_FALSE(log.timer_running);
    }
    EXPECT_TRUE(installer_args(500).empty());
    std::lock_guard l(m);
    // A cancel still calls the completion callback exactly once with cancelled set, which lets a
    // batch go on to its next step.
    ASSERT_EQ(outcomes.size(), 1u);  // the batch still moves on
    EXPECT_TRUE(outcomes[0].cancelled);
    // A second cancel does nothing.
    manager->cancel();
    EXPECT_TRUE(manager->cancelled());
}

TEST_F(Downloads, OtherBoxPackageShowsOnlyItsFolder) {
    const stdfs::path local = jxw_folder() / "voice.wbp";
    {
        // Aid 3 serves a .wbp package. After download only its folder is opened and the installer
        // is never started.
        manager->start_plugin_download(link(3), false);
        ASSERT_TRUE(run_until_idle());
        std::lock_guard l(m);
        EXPECT_EQ(opened_paths, std::vector<stdfs::path>{jxw_folder()});
    }
    {
        // Also while the other box runs: the file is never handed to the
        // desktop's opener, only its folder is shown.
        NamedProcess other_box(dir.path(), "WOTBox.exe");
        opened_paths.clear();
        // Calls the hand-off directly on the file the first block downloaded.
        manager->hand_off_package(local, InstallerMode::Install);
        std::lock_guard l(m);
        EXPECT_EQ(opened_paths, std::vector<stdfs::path>{jxw_folder()});
    }
    EXPECT_TRUE(installer_args(300).empty());
}

// Only the last ending counts, in any letter case. .jxw starts the installer, .wbp opens the
// folder, anything else does neither. A bare ".jxw" with no stem counts as neither. The files are
// never created, so the decision rests on the name alone.
TEST_F(Downloads, PackagesAreToldByTheEndingOfTheirName) {
    const struct {
        const char* name;
        bool installs;
        bool shows_folder;
    } cases[] = {
        {"a.jxw", true, false},        {"A.JXW", true, false},          {"voice.wbp", false, true},
        {"Voice.WBP", false, true},    {"readme.wbp.jar", false, false}, {"a.jxw.desktop", false, false},
        {"notes.txt", false, false},   {".jxw", false, false},
    };
    for (const auto& c : cases) {
        opened_paths.clear();
        stdfs::remove(dir / "records" / "JXWInstaller.args");
        manager->hand_off_package(jxw_folder() / c.name, InstallerMode::Install);
        // Long wait only where an install is expected.
        EXPECT_EQ(!installer_args(c.installs ? 3000 : 200).empty(), c.installs) << c.name;
        std::lock_guard l(m);
        EXPECT_EQ(opened_paths, c.shows_folder ? std::vector<stdfs::path>{jxw_folder()} : std::vector<stdfs::path>{})
            << c.name;
    }
}

TEST_F(Downloads, GameRunningQuestionStopsUnlessYes) {
    // Runs a process under the game's name; find_process sees it within the constructor's polling.
    NamedProcess game_process(dir.path(), "WorldOfTanks.exe");
    boxes.push_answer(jx::MsgAnswer::No);
    // The question is asked and answered inside this call, so the checks right after need no
    // run_until_idle. No leaves the manager idle, with nothing downloaded and the game still
    // running.
    manager->start_plugin_download(link(2), false);
    ASSERT_EQ(boxes.shown().size(), 1u);
    EXPECT_EQ(boxes.shown()[0].text, "检测到游戏正在运行，安装插件将会失败，是否结束游戏？");
    EXPECT_EQ(boxes.shown()[0].title, "游戏正在运行提示：");
    EXPECT_EQ(boxes.shown()[0].kind, 36);
    EXPECT_FALSE(manager->busy());
    EXPECT_FALSE(stdfs::exists(jxw_folder() / "allinone.jxw"));
    EXPECT_TRUE(jx::platform::find_process("WorldOfTanks.exe"));

    // Yes ends the game and the download goes on.
    boxes.push_answer(jx::MsgAnswer::Yes);
    // Yes asks the same question again (two boxes in total), ends the game, and then downloads and
    // installs.
    manager->start_plugin_download(link(2), false);
    ASSERT_TRUE(run_until_idle());
    EXPECT_EQ(boxes.shown().size(), 2u);
    EXPECT_EQ(installer_args(), std::vector<std::string>{(jxw_folder() / "allinone.jxw").string()});
    // Ending is by signal, so the process may linger briefly; this polls up to 2 seconds before
    // the check.
    for (int i = 0; i < 100 && jx::platform::find_process("WorldOfTanks.exe"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(jx::platform::find_process("WorldOfTanks.exe"));
}

TEST_F(Downloads, OrdinaryPagesOpenInTheBrowserAndNothingDownloads) {
    const struct {
        std::string link;
        std::string opened;
    } cases[] = {
        {site().url("/wothome/html/help/"), site().url("/wothome/html/help/")},
        // A download link whose answer names no package: the site's root.
        {link(999), site().base()},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(m);
            opened_urls.clear();
        }
        manager->start_plugin_download(c.link, false);
        std::lock_guard l(m);
        // Exactly one URL per case, opened synchronously within start_plugin_download.
        EXPECT_EQ(opened_urls, std::vector<std::string>{c.opened});
    }
    EXPECT_FALSE(manager->busy());
    EXPECT_TRUE(boxes.shown().empty());
    EXPECT_FALSE(stdfs::exists(jxw_folder()) && !stdfs::is_empty(jxw_folder()));
}

TEST_F(Downloads, NoGameFolderAsksForOneAndOpensTheSettings) {
    // An empty game folder stops the start at once: one box, one request for the settings page,
    // and no download.
    game.set_game_folder({});
    manager->start_plugin_download(link(2), false);
    ASSERT_EQ(box_texts(), std::vector<std::string>{"请选择游戏路径！"});
    EXPECT_EQ(boxes.shown()[0].kind, 64);
    EXPECT_EQ(settings_pages.load(), 1);
    EXPECT_FALSE(manager->busy());
}

TEST_F(Downloads, UnreachablePackageIs404) {
    // Aid 51 redirects to a package the site lacks. The failure is reported synchronously, with
    // the 404 status in the box title.
    ASSERT_EQ(site().control("link?aid=51&location=BASE/uploads/missing.jxw"), "ok");
    manager->start_plugin_download(link(51), false);
    ASSERT_EQ(box_texts(), std::vector<std::string>{"下载失败！"});
    EXPECT_EQ(boxes.shown()[0].title, "错误代码：404");
    EXPECT_FALSE(manager->busy());
}

TEST_F(Downloads, ConnectionDroppedMidwayResumesToTheSameBytes) {
    // A file of over 200 bytes makes half of it a real midpoint for the cut below.
    const std::string expected = package_bytes("allinone.jxw");
    ASSERT_GT(expected.size(), 200u);
    // Every request for the whole file breaks off halfway: only a resumed
    // (range) request brings the rest.
    ASSERT_EQ(site().control("fail?path=/uploads/allinone.jxw&repeat=1&whole_only=1&cut_after=" +
                             std::to_string(expected.size() / 2)),
              "ok");
    manager->start_plugin_download(link(2), false);
    ASSERT_TRUE(run_until_idle());
    const stdfs::path local = jxw_folder() / "allinone.jxw";
    EXPECT_EQ(jxtest::read_bytes(local), expected);
    EXPECT_TRUE(manager->succeeded());
    EXPECT_EQ(installer_args(), std::vector<std::string>{local.string()});
    EXPECT_TRUE(boxes.shown().empty());
}

TEST_F(Downloads, BrokenOrUnreadablePackageIsNeverHandedOver) {
    const struct {
        const char* what;
        std::string control;
        int aid;
        const char* file;
    } cases[] = {
        {"body cut off on every attempt", "fail?path=/uploads/allinone.jxw&cut_after=100&repeat=1", 2, "allinone.jxw"},
        {"an answer that is no zip", "link?aid=52&location=BASE/uploads/page.jxw&name=page.jxw&text=%3Chtml%3Enot%20a%20package%3C/html%3E",
         52, "page.jxw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        {
            std::lock_guard l(m);
            outcomes.clear();
        }
        ASSERT_EQ(site().control(c.control), "ok");
        manager->start_plugin_download(link(c.aid), false);
        ASSERT_TRUE(run_until_idle());
        EXPECT_FALSE(manager->succeeded());
        EXPECT_EQ(box_texts(), std::vector<std::string>{"下载失败！"});
        EXPECT_EQ(log.last_label(), "下载失败！");
        EXPECT_FALSE(stdfs::exists(jxw_folder() / c.file));
        // Neither the package name nor its .part file may remain.
        EXPECT_TRUE(stdfs::is_empty(jxw_folder()));
        EXPECT_TRUE(installer_args(500).empty());
        std::lock_guard l(m);
        // Exactly one outcome, neither succeeded nor handed off, so a batch waiting on it still
        // moves on.
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_FALSE(outcomes[0].succeeded);
        EXPECT_FALSE(outcomes[0].handed_off);
        {
            std::lock_guard ll(log.m);
            EXPECT_EQ(log.bars.back(), 0);
        }
    }
}

TEST_F(Downloads, WhileRunningOnlyThePartFileExists) {
    // At 3000 bytes per second the check below runs mid-transfer. The wait loop has no ticks, so
    // bytes_done advances without progress_tick being called.
    ASSERT_EQ(site().control("throttle?bps=3000"), "ok");
    manager->start_plugin_download(link(4), false);
    for (int i = 0; i < 200 && manager->bytes_done() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(manager->bytes_done(), 0);
    // A box ended now leaves no half file under the package's name, so the
    // next start never offers it as downloaded already.
    EXPECT_FALSE(stdfs::exists(jxw_folder() / "damage_panel.jxw"));
    EXPECT_TRUE(stdfs::exists(jxw_folder() / "damage_panel.jxw.part"));
    ASSERT_EQ(site().control("throttle?bps=0"), "ok");
    ASSERT_TRUE(run_until_idle());
    // On success the part file becomes the package name with the full bytes, and no .part file is
    // left.
    EXPECT_EQ(jxtest::read_bytes(jxw_folder() / "damage_panel.jxw"), package_bytes("damage_panel.jxw"));
    EXPECT_FALSE(stdfs::exists(jxw_folder() / "damage_panel.jxw.part"));
}

TEST_F(Downloads, PlainFileDownloadForOtherAreas) {
    const std::string expected = jx::site::http_request(site().url("/wothome/data/Effect.dat"));
    stdfs::create_directories(dir / "data");
    // The target is a folder path ending in a separator, so the file takes its name from the URL:
    // Effect.dat. Plain downloads never start the installer.
    ASSERT_TRUE(manager->start_download(site().url("/wothome/data/Effect.dat"), dir / "data" / "", false));
    ASSERT_TRUE(run_until_idle());
    EXPECT_TRUE(manager->succeeded());
    EXPECT_EQ(jxtest::read_bytes(dir / "data" / "Effect.dat"), expected);
    EXPECT_EQ(manager->percentage(), 100);
    EXPECT_TRUE(installer_args(300).empty());
}

// What a download's end action holds goes with the end, before the manager
// counts itself idle: the manager's own threads are its own to the last, none
// is left behind to drop the end action later.
TEST_F(Downloads, WhatTheEndActionHeldGoesBeforeTheManagerIsIdle) {
    stdfs::create_directories(dir / "data");
    std::atomic<bool> released{false};
    std::atomic<bool> idle_at_release{false};
    DownloadManager* m = manager.get();
    std::atomic<int> ends{0};
    {
        // Goes with the last copy of the end action, and looks at the manager then.
        std::shared_ptr<void> token(nullptr, [&, m](void*) {
            idle_at_release = m->wait_idle(0);
            released = true;
        });
        // The only copies of token now live in the request's end action, because the block's own
        // copy goes out of scope right after start.
        Request r{site().url("/wothome/data/Effect.dat"), dir / "data" / "", {}, InstallerMode::Install,
                  [token, &ends](const DownloadOutcome&) { ++ends; }};
        ASSERT_EQ(manager->start(std::move(r)), StartResult::Started);
    }
    ASSERT_TRUE(run_until_idle());
    // The end action ran exactly once, and what it held was released before the manager counted
    // itself idle.
    ASSERT_TRUE(jxtest::wait_until([&] { return released.load(); }));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_FALSE(idle_at_release.load());
}

// ---- cancel -----------------------------------------------------------------------

namespace {

// A downloader whose end notification has come before stop() returns, as
// when the transfer ends in the very moment of the click.
class EndsWithinStop : public jx::site::FileDownloader {
public:
    // Waits for the transfer inside stop, so the downloader's end notification arrives while the
    // manager's cancel is still running.
    void stop() override {
        FileDownloader::stop();
        wait();
    }
};

class DownloadsEndingAtOnce : public Downloads {
protected:
    // Set in the constructor because it runs before SetUp, which copies make_downloader into env
    // before the manager is built.
    DownloadsEndingAtOnce() { make_downloader = [] { return std::make_unique<EndsWithinStop>(); }; }
};

}  // namespace

// The end that arrives inside cancel must still count as a cancel: no box, no failure label, the
// cancel label last, no install, and one cancelled outcome.
TEST_F(DownloadsEndingAtOnce, ACancelEndsAsCancelled) {
    ASSERT_EQ(site().control("throttle?bps=4000"), "ok");
    ASSERT_EQ(manager->start_plugin_download(link(4), false), StartResult::Started);
    for (int i = 0; i < 200 && manager->bytes_done() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(manager->bytes_done(), 0);
    manager->cancel();
    ASSERT_TRUE(manager->wait_idle(30000));
    manager->progress_tick();
    ASSERT_EQ(site().control("throttle?bps=0"), "ok");
    EXPECT_TRUE(boxes.shown().empty());
    const auto labels = log.label_list();
    EXPECT_EQ(std::find(labels.begin(), labels.end(), "下载失败！"), labels.end());
    EXPECT_EQ(log.last_label(), "下载取消！");
    EXPECT_TRUE(installer_args(300).empty());
    std::lock_guard l(m);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].cancelled);
}

// ---- the steps of a batch update ----------------------------------------------------

namespace {

// A batch run bound to the manager the way the box binds it; the run's end
// is counted.
struct BatchWiring {
    jx::box::plugins::BatchList list;
    std::atomic<int> finished{0};
    std::unique_ptr<jx::box::plugins::BatchRun> run;

    explicit BatchWiring(DownloadManager& manager) {
        using jx::box::plugins::StepStart;
        jx::box::plugins::DownloadPort port;
        // A plain plug-in start for the batch. The third argument is ignored, and only Started
        // counts as success.
        port.start_plugin_download = [&manager](const std::string& link, bool update, const std::string&) {
            return manager.start_plugin_download(link, update) == StartResult::Started;
        };
        // Each step runs as a BatchUpdate request under the step's name. The step's on_end becomes
        // the end action, so any way the download ends moves the batch on. StartResult values map
        // one to one onto StepStart, with anything other than Started or Busy taken as NotStarted.
        port.start_batch_step = [&manager](const std::string& link, const std::string& name, std::function<void()> on_end) {
            const StartResult r = manager.start(
                {link, {}, name, InstallerMode::BatchUpdate, [on_end](const DownloadOutcome&) { on_end(); }});
            return r == StartResult::Started ? StepStart::Started
                   : r == StartResult::Busy  ? StepStart::Busy
                                             : StepStart::NotStarted;
        };
        // The run's finish callback counts how often the whole batch ended; tests expect exactly
        // one.
        run = std::make_unique<jx::box::plugins::BatchRun>(list, port, [this] { ++finished; });
    }
};

}  // namespace

TEST_F(Downloads, EveryWayOutWithoutADownloadMovesTheBatchOn) {
    // The stand-in installer records every start; the game runs until the
    // player lets the box end it.
    std::mutex starts_m;
    std::vector<std::vector<std::string>> starts;
    std::atomic<bool> game_runs{false};
    // Records every program start as the file name followed by its arguments, and launches
    // nothing.
    env.start_program = [&](const stdfs::path& program, const std::vector<std::string>& args) {
        std::lock_guard l(starts_m);
        std::vector<std::string> start{program.filename().string()};
        start.insert(start.end(), args.begin(), args.end());
        starts.push_back(start);
        return true;
    };
    // The game is reported only while game_runs is set. Ending it clears the flag and returns
    // whether it was running.
    env.find_process = [&](std::string_view name) { return name == "WorldOfTanks.exe" && game_runs.load(); };
    env.end_process = [&](std::string_view) { return game_runs.exchange(false); };
    // Rebuilt so the manager uses the changed env.
    make_manager();
    ASSERT_EQ(site().control("link?aid=51&location=BASE/uploads/missing.jxw"), "ok");
    // The same traversal link as RefusesPackageNamesThatLeaveTheDownloadFolder, under aid 50.
    ASSERT_EQ(site().control("link?aid=50&copy_of=2&location=BASE/uploads/" + jx::url_encode("..%2F..%2Fevil.jxw") +
                             "&name=" + jx::url_encode("../../evil.jxw")),
              "ok");

    const struct {
        const char* what;
        std::string first;  // the first plug-in's link; the second one's is a good package
        bool game_runs;
        bool busy;
        const char* first_box;  // "" : none
    } rows[] = {
        {"an error answer", link(51), false, false, "下载失败！"},
        {"a page for the browser", site().url("/wothome/html/help/"), false, false, ""},
        {"a refused name", link(50), false, false, "下载失败！"},
        {"the game-running question answered No", link(4), true, false, "检测到游戏正在运行，安装插件将会失败，是否结束游戏？"},
        {"another download runs", link(4), false, true, "请等待上一个插件下载完成！"},
    };
    const stdfs::path second = jxw_folder() / "allinone.jxw";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        boxes.clear();
        {
            std::lock_guard l(starts_m);
            starts.clear();
        }
        game_runs = row.game_runs;
        if (row.game_runs) {
            // Both steps ask the game question: No refuses the first plug-in, and Yes ends the
            // game so the second can install.
            boxes.push_answer(jx::MsgAnswer::No);
            boxes.push_answer(jx::MsgAnswer::Yes);
        }
        if (row.busy) {
            // A slow plain download occupies the manager, so the first step gets Busy. Removing
            // the throttle once bytes flow lets its cancel below end it promptly.
            ASSERT_EQ(site().control("throttle?bps=2000"), "ok");
            ASSERT_TRUE(manager->start_download(site().url("/wothome/data/Effect.dat"), dir / "Effect.dat", false));
            for (int i = 0; i < 200 && manager->bytes_done() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(site().control("throttle?bps=0"), "ok");
        }
        BatchWiring batch(*manager);
        // update_all returns without waiting for the steps to finish; the loop below waits for the
        // batch's end.
        std::thread([&] { batch.run->update_all({{row.first, "一"}, {link(2), "二"}}); }).join();
        // The other download ends (here by its cancel); then the batch goes on.
        if (row.busy) manager->cancel();
        // Up to 600 rounds of 50 ms (30 seconds) for the batch to report its end.
        for (int i = 0; i < 600 && batch.finished.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(manager->wait_idle(30000));
        EXPECT_EQ(batch.finished.load(), 1);
        // After the run, batch mode is off and the index is back at 0.
        EXPECT_FALSE(batch.list.batch_mode());
        EXPECT_EQ(batch.list.batch_index(), 0);
        {
            std::lock_guard l(starts_m);
            // Each row must end with exactly one program start: the installer on the second
            // package with batch mode "2".
            EXPECT_EQ(starts, (std::vector<std::vector<std::string>>{{"JXWInstaller", second.string(), "2"}}));
        }
        const auto texts = box_texts();
        if (*row.first_box) {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.front(), row.first_box);
        }
        // The failure text appears once only where the first step caused it; the good second step
        // adds none.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "下载失败！"), *row.first_box && texts.front() == "下载失败！" ? 1 : 0);
        EXPECT_FALSE(stdfs::exists(jxw_folder() / "damage_panel.jxw"));
        // Removed so the next row's second step downloads afresh instead of meeting the kAskAgain
        // question.
        stdfs::remove(second);
    }
}

// Ending the game before an install goes through the process table like
// every other process function: a stand-in table is asked, never the
// machine's processes.
TEST(DownloadEnvReal, EndingTheGameSignalsThroughTheProcessTable) {
    // Lists two pids, of which only 4243 carries the game's name, and records every signal instead
    // of sending it.
    struct Table : jx::platform::ProcessTable {
        std::vector<std::pair<int, int>> signalled;
        std::vector<int> pids() override { return {4242, 4243}; }
        std::string name(int pid) override { return pid == 4243 ? "WorldOfTanks.exe" : "other"; }
        bool signal(int pid, int sig) override {
            signalled.push_back({pid, sig});
            return true;
        }
        bool alive(int) override { return true; }
    } table;
    // Restored before the checks so the table, a local of this test, is never left installed
    // afterwards.
    jx::platform::ProcessTable* before = jx::platform::replace_process_table(&table);
    // The lower-case spelling still matches, and only pid 4243 receives SIGTERM.
    const bool ended = DownloadEnv::real().end_process("worldoftanks.exe");
    jx::platform::replace_process_table(before);
    EXPECT_TRUE(ended);
    EXPECT_EQ(table.signalled, (std::vector<std::pair<int, int>>{{4243, SIGTERM}}));
}
