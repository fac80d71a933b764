// The tools and statistics pages under the offscreen platform: the page
// opening with the effect archive fetched from the demo site, switch clicks,
// the grass-removal key, the shout text, the emoticons and the nickname box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "site/http_client.h"
#include "box/downloads/download_manager.h"
#include "box/tools/emoticon_button.h"
#include "box/tools/mod_settings.h"
#include "box/tools/stats_lookup.h"
#include "box/tools/stats_page.h"
#include "box/tools/tools_page.h"
#include "common/fs/files.h"
#include "common/ui/message_box.h"
#include "common/text/codepage.h"
#include "tests/site/site_env.h"
#include "tests/tools/archive_server.h"
#include "tests/tools/tools_world.h"
#include "tests/support/wait.h"
#include "tests/support/qt_app.h"

using namespace jx::box::tools;
using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;

JXTEST_SITE_ENVIRONMENT();

namespace {

using jxtest::wait_until;

// Converts a UTF-8 literal to a QString. Every object name, caption and expected text in these
// tests is written as UTF-8, so each lookup and comparison goes through this.
QString u(const char* s) { return QString::fromUtf8(s); }

// The window's parts that the tools page uses, a tools area on them, and a
// stand-in download that counts its starts (or the box's real manager).
struct PageWorld : jxtest::ToolsWorld {
    // Installed as the message-box handler in the constructor. The tests read shown() to check the
    // kind, text and title of each box raised, and call clear() to start counting again.
    jx::ScriptedMessageBoxes boxes;
    // Owns every widget below and the ToolsArea through Qt parenting, so resetting it tears down
    // the whole page.
    std::unique_ptr<QWidget> window;
    QWidget* page = nullptr;
    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
    ToolsArea* area = nullptr;
    // Counts calls to download.start when the constructor is not given a real download. It is
    // atomic because open_page runs the area's work on another thread.
    std::atomic<int> download_starts{0};
    // Set only when the constructor is given real_download; otherwise it stays null.
    std::unique_ptr<jx::box::downloads::DownloadManager> manager;
    jx::box::game::GameState game_state;
    std::string archive_url;  // the demo site's when empty

    // Message boxes are routed to the scripted handler before any widget exists, so a box raised
    // while the area is built is recorded too.
    explicit PageWorld(bool real_download = false) {
        jx::set_message_boxes(&boxes);
        window = std::make_unique<QWidget>();
        window->resize(878, 700);
        page = new QWidget(window.get());
        page->setGeometry(0, 0, 878, 601);
        label = new QLabel(window.get());
        label->setObjectName(u("标签_进度"));
        bar = new QProgressBar(window.get());
        // A 0 to 100 range lets the download percentage be shown as it is. The archive test
        // expects 100 once a fetch has succeeded.
        bar->setRange(0, 100);

        ToolsServices s;
        // The services are lambdas that read the world's folders when they are called, not when
        // they are built, so a test can still change a path after construction.
        s.program_folder = [this] { return program; };
        s.game_folder = [this] { return game; };
        s.mod_folder = [this] { return mods; };
        // Each test that points archive_url at its own server makes the area fetch from there
        // instead of the site environment's effect archive path.
        s.archive_url = [this] {
            return archive_url.empty() ? jxtest::SiteEnvironment::site().url(kEffectArchivePath) : archive_url;
        };
        if (real_download) {
            manager = std::make_unique<jx::box::downloads::DownloadManager>(game_state,
                                                                             jx::box::downloads::DownloadEnv{});
            auto* m = manager.get();
            // Adapts the area's start call to the real manager. It submits the archive URL and
            // target file as an Install task, and it reports success only when the manager answers
            // Started, so a refused task looks like a refused start to the area.
            s.download.start = [m](const std::string& a, const stdfs::path& f, ArchiveDownload::Done done) {
                return m->start({a, f, {}, jx::box::downloads::InstallerMode::Install,
                                 [done](const jx::box::downloads::DownloadOutcome& o) {
                                     // The done callback is forwarded only for tasks that actually
                                     // started. An outcome for a task that never began therefore
                                     // reaches the area as nothing.
                                     if (o.started) done(o.succeeded, o.total_size);
                                 }}) == jx::box::downloads::StartResult::Started;
            };
            // The area polls this for the archive's total size and the manager's current
            // percentage.
            s.download.progress = [m] { return ArchiveProgress{m->total_size(), m->percentage()}; };
        } else {
            // Counts the attempt and refuses it. The area then has no download running, and the
            // tests check that it starts no archive timer.
            s.download.start = [this](const std::string&, const stdfs::path&, ArchiveDownload::Done) {
                ++download_starts;
                return false;
            };
        }
        // The area is given the window, page, label and progress bar. It is parented to the
        // window, so it is destroyed along with it.
        area = new ToolsArea({window.get(), page, label, bar}, std::move(s), window.get());
    }
    ~PageWorld() {
        // The window, and with it the area, goes first while the manager still exists; only then
        // is the manager destroyed. The message-box handler is cleared last, after nothing can
        // raise a box.
        window.reset();
        manager.reset();
        jx::set_message_boxes(nullptr);
    }

    // The navigation button's worker, and the changes it hands over.
    void open_page() {
        // Runs the page-opening work on a worker thread and joins it. The 20 ms wait then lets the
        // GUI thread process the changes that the work queued for the widgets.
        std::thread t([this] { area->open_page_work(); });
        t.join();
        QTest::qWait(20);
    }

    // Looks a child widget up by its UTF-8 object name. A missing widget is recorded as a test
    // failure, but null is still returned, so the caller's next use of it crashes the test there.
    template <class T>
    T* find(const char* name) const {
        T* w = window->findChild<T*>(u(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Maps a switch's base name to its check box through kEffectSwitches. An unknown base yields
    // null without recording a failure.
    QCheckBox* box(const std::string& base) const {
        for (const auto& s : kEffectSwitches)
            if (s.base == base) return find<QCheckBox>(s.object_name);
        return nullptr;
    }
    void click(QAbstractButton* b) {
        // Clicks 6 px from the left edge at half the height, where the check indicator sits. It
        // then waits for the switch work to end, plus 10 ms for its queued widget updates. A
        // failed wait returns only from this helper, not from the test.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
        ASSERT_TRUE(wait_until([&] { return !area->switch_running(); }));
        QTest::qWait(10);
    }
};

}  // namespace

// Checks every entry of kEffectSwitches: the box lies inside the named group, carries its caption
// and stands at its listed position.
TEST(ToolsPage, TheTwelveSwitchesSitAtTheirPlaces) {
    PageWorld w;
    auto* group = w.find<QGroupBox>("分组框_优化");
    EXPECT_EQ(group->title(), u(" 游戏优化 "));
    for (const auto& s : kEffectSwitches) {
        auto* c = w.find<QCheckBox>(s.object_name);
        EXPECT_EQ(c->parentWidget(), group);
        EXPECT_EQ(c->text(), u(s.caption));
        EXPECT_EQ(c->pos(), QPoint(s.x, s.y)) << s.object_name;
    }
}

// Needs the site environment to be running. The two control requests slow the archive's answer, so
// the 200 ms timer has time to show at least one progress label between the waiting and done
// labels.
TEST(ToolsPage, ArchiveFetchPassesThroughItsThreeLabelsThenASwitchWorks) {
    auto& site = jxtest::SiteEnvironment::site();
    ASSERT_TRUE(site.started()) << site.error();
    site.control("fail?path=/wothome/data/Effect.dat&delay_ms=700");
    site.control("throttle?bps=3000");
    PageWorld w(true);
    stdfs::create_directories(w.mods);

    w.open_page();
    ASSERT_TRUE(w.area->archive_timer()->isActive());
    EXPECT_EQ(w.area->archive_timer()->interval(), 200);
    // Keeps each distinct label text in order, dropping empty text and consecutive repeats. For
    // example, the texts waiting, progress 40%, progress 40%, progress 90%, done give four
    // entries.
    std::vector<std::string> labels;
    const bool done = wait_until(
        [&] {
            const std::string t = w.label->text().toStdString();
            if (!t.empty() && (labels.empty() || labels.back() != t)) labels.push_back(t);
            return !w.area->archive_timer()->isActive();
        },
        30000);
    // The site is reset before the assertions, so a failed check here does not leave the site
    // slowed for the tests after it.
    site.control("reset");
    ASSERT_TRUE(done);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels.front(), kArchiveWaiting);
    EXPECT_EQ(labels.back(), kArchiveDone);
    int percentages = 0;
    // Every entry between the first and the last must start with the progress prefix and end in
    // '%'. At least one such entry is required.
    for (size_t i = 1; i + 1 < labels.size(); ++i) {
        EXPECT_EQ(labels[i].rfind(kArchiveProgress, 0), 0u) << labels[i];
        EXPECT_EQ(labels[i].back(), '%');
        ++percentages;
    }
    EXPECT_GE(percentages, 1);
    EXPECT_EQ(w.bar->value(), 100);
    EXPECT_TRUE(archive_readable(w.program / "data/Effect.dat"));
    EXPECT_TRUE(w.box("yuncai")->isEnabled());

    // The demo site's clouds package goes in and is recorded.
    w.click(w.box("yuncai"));
    EXPECT_TRUE(w.box("yuncai")->isChecked());
    EXPECT_TRUE(w.boxes.shown().empty());
    // The record lists paths relative to the mod folder. Each one must now be a regular file
    // there.
    const auto lines = read_effect_record(read_bytes(w.record("yuncai")));
    ASSERT_FALSE(lines.empty());
    for (const auto& l : lines) EXPECT_TRUE(stdfs::is_regular_file(jx::fs::join_entry(w.mods, l.path))) << l.path;

    // A later opening fetches nothing and shows the switch as on.
    w.open_page();
    // The archive is already on disk, so no timer starts and the switch state comes from the
    // record alone.
    EXPECT_FALSE(w.area->archive_timer()->isActive());
    EXPECT_TRUE(w.box("yuncai")->isChecked());
}

TEST(ToolsPage, SwitchesMirrorTheirRecordsAndOffDeletesTheFiles) {
    PageWorld w;
    stdfs::create_directories(w.mods);
    w.write_full_archive();
    // A record naming one file in backslash form with a CRLF line end, plus that file itself. This
    // is enough for the page to show the switch as on without any download.
    write_bytes(w.record("wotquwu"), "\\fx\\wotquwu.xml\r\n");
    write_bytes(w.mods / "fx/wotquwu.xml", "x");
    w.open_page();
    EXPECT_EQ(w.download_starts, 0);
    EXPECT_TRUE(w.box("wotquwu")->isChecked());
    EXPECT_FALSE(w.box("yuncai")->isChecked());

    // Turning the switch off deletes the files its record lists and then the record itself, but
    // keeps the folder that held them.
    w.click(w.box("wotquwu"));
    EXPECT_FALSE(w.box("wotquwu")->isChecked());
    EXPECT_FALSE(stdfs::exists(w.mods / "fx/wotquwu.xml"));
    EXPECT_TRUE(stdfs::is_directory(w.mods / "fx"));
    EXPECT_FALSE(stdfs::exists(w.record("wotquwu")));
    for (const auto& s : kEffectSwitches) EXPECT_TRUE(w.find<QCheckBox>(s.object_name)->isEnabled()) << s.base;

    // A second click while a switch is being turned on does nothing.
    QCheckBox* clouds = w.box("yuncai");
    QCheckBox* intro = w.box("wotDongHua");
    // The second click arrives while the first switch is still running. It is ignored rather than
    // queued, so only the clouds record appears.
    QTest::mouseClick(clouds, Qt::LeftButton, {}, QPoint(6, clouds->height() / 2));
    QTest::mouseClick(intro, Qt::LeftButton, {}, QPoint(6, intro->height() / 2));
    ASSERT_TRUE(wait_until([&] { return !w.area->switch_running(); }));
    QTest::qWait(10);
    EXPECT_TRUE(clouds->isChecked());
    EXPECT_FALSE(intro->isChecked());
    EXPECT_TRUE(intro->isEnabled());
    EXPECT_FALSE(stdfs::exists(w.record("wotDongHua")));
    EXPECT_TRUE(stdfs::exists(w.record("yuncai")));
}

TEST(ToolsPage, APackageMissingFromTheArchiveLeavesItsSwitchUncheckedAndDisabled) {
    struct Case {
        const char* base;
    } cases[] = {{"wotjihui"}, {"wotDongHua"}};
    for (const auto& c : cases) {
        PageWorld w;
        stdfs::create_directories(w.mods);
        // Builds the archive without c.base's package. The loop covers one switch inside the group
        // and one of the last two.
        w.write_full_archive(c.base);
        w.open_page();
        w.click(w.box(c.base));
        QCheckBox* b = w.box(c.base);
        EXPECT_FALSE(b->isChecked()) << c.base;
        EXPECT_FALSE(b->isEnabled()) << c.base;
        const auto shown = w.boxes.shown();
        // Exactly one failure box, with the kind, text and title expected for a failed switch.
        ASSERT_EQ(shown.size(), 1u) << c.base;
        EXPECT_EQ(shown[0].kind, 48);
        EXPECT_EQ(shown[0].text, kSwitchFailed);
        EXPECT_EQ(shown[0].title, "信息：");
        EXPECT_FALSE(stdfs::exists(w.record(c.base)));

        // The others stay usable.
        w.click(w.box("yuncai"));
        EXPECT_TRUE(w.box("yuncai")->isChecked()) << c.base;
        EXPECT_TRUE(stdfs::exists(w.record("yuncai")));
        EXPECT_TRUE(w.box("wotquwu")->isEnabled());

        // A group switch comes back with the group; the last two do not.
        w.area->enable_group();
        QTest::qWait(20);
        EXPECT_EQ(b->isEnabled(), std::string(c.base) == "wotjihui") << c.base;
    }
}

TEST(ToolsPage, AnArchiveCutShortByAnEarlierRunIsFetchedAgain) {
    PageWorld w;
    stdfs::create_directories(w.mods);
    w.write_full_archive();
    const stdfs::path archive = w.program / "data/Effect.dat";
    const std::string bytes = read_bytes(archive);
    // Keeps the first third of a valid archive, like a fetch cut off part way.
    write_bytes(archive, bytes.substr(0, bytes.size() / 3));
    w.open_page();
    // The opening treats the cut archive as unusable: it removes the file and asks once for a new
    // download.
    EXPECT_EQ(w.download_starts, 1);
    EXPECT_FALSE(stdfs::exists(archive));
    // The stand-in refused to start: no timer runs and the switches stay usable.
    EXPECT_FALSE(w.area->archive_timer()->isActive());
    EXPECT_TRUE(w.box("yuncai")->isEnabled());
}

// ---- A plug-in's file under an effect package's path ---------------------------

namespace {

// The object name that the external driver is given to find and click the tree switch.
constexpr const char* kTreeSwitch = "选择框_树木摇摆";

// What is wrong with the tree-sway switch and the plug-in's file after an
// opening of the page: the switch is either wholly on (its files in place,
// the plug-in's bytes aside) or wholly off (the plug-in's file as it was,
// nothing of the switch left), and the check box says which.
std::vector<std::string> tree_problems(const PageWorld& w) {
    using W = jxtest::ToolsWorld;
    // Each message names one broken rule, so an empty list means the state is consistent. A
    // failing comparison prints every problem at once.
    std::vector<std::string> bad;
    const EffectPaths p = w.paths();
    const stdfs::path aside = p.record_folder / "shuyaobai.old";
    // The record's existence is taken as the truth; the check box and every file are judged
    // against it.
    const bool on = stdfs::exists(p.record("shuyaobai"));
    if (w.box("shuyaobai")->isChecked() != on) bad.push_back("check box does not mirror the record");
    if (stdfs::exists(p.record_folder / "shuyaobai.journal")) bad.push_back("journal left");
    // Whatever the state, the tree file must hold exactly one of two contents: the switch's bytes
    // when on, the plug-in's when off.
    if (read_bytes(w.mods / W::kTreeFile) != (on ? W::kSwitchBytes : W::kPluginBytes))
        bad.push_back(std::string("tree file holds ") + read_bytes(w.mods / W::kTreeFile));
    if (on && read_bytes(w.mods / W::kTreeExtra) != "extra") bad.push_back("switch on without its second file");
    if (!on && stdfs::exists(w.mods / W::kTreeExtra)) bad.push_back("switch off but its second file is there");
    if (on && read_bytes(aside / W::kTreeFile) != W::kPluginBytes)
        bad.push_back("switch on without the plug-in's bytes aside");
    if (!on && stdfs::exists(aside)) bad.push_back("switch off but its aside folder is there");
    // Any name under the mod folder containing ".jxcopy" counts as an interrupted copy that was
    // never cleaned up.
    for (const auto& e : stdfs::recursive_directory_iterator(w.mods))
        if (e.path().filename().string().find(".jxcopy") != std::string::npos)
            bad.push_back("copy left: " + e.path().string());
    // The plug-in's registry entry for the tree file must survive both states.
    if (!w.registry_lists_tree_file()) bad.push_back("registry no longer lists the plug-in's file");
    return bad;
}

}  // namespace

TEST(ToolsPage, TheTreeSwitchKeepsAPluginsFileAsideAndPutsItBackWhenOff) {
    using W = jxtest::ToolsWorld;
    PageWorld w;
    stdfs::create_directories(w.mods);
    w.write_tree_plugin_and_archive();
    w.open_page();
    ASSERT_FALSE(w.box("shuyaobai")->isChecked());

    w.click(w.box("shuyaobai"));
    EXPECT_TRUE(w.box("shuyaobai")->isChecked());
    EXPECT_EQ(read_bytes(w.mods / W::kTreeFile), W::kSwitchBytes);
    // While the switch is on, the plug-in's original bytes are kept in the aside folder under the
    // game's effect folder.
    EXPECT_EQ(read_bytes(w.game / "res_jxw/Effect/shuyaobai.old" / W::kTreeFile), W::kPluginBytes);
    EXPECT_EQ(tree_problems(w), std::vector<std::string>{});

    w.click(w.box("shuyaobai"));
    EXPECT_FALSE(w.box("shuyaobai")->isChecked());
    // Turning the switch off restores the plug-in's bytes and removes the switch's second file.
    EXPECT_EQ(read_bytes(w.mods / W::kTreeFile), W::kPluginBytes);
    EXPECT_FALSE(stdfs::exists(w.mods / W::kTreeExtra));
    EXPECT_TRUE(w.registry_lists_tree_file());
    EXPECT_EQ(tree_problems(w), std::vector<std::string>{});
    EXPECT_TRUE(w.boxes.shown().empty());
}

TEST(ToolsPage, ATreeSwitchKilledAtEachChangeIsCompletedByTheNextOpening) {
    // Runs once turning the switch on from off, and once turning it off after the test has
    // switched it on.
    for (const bool from_on : {false, true}) {
        SCOPED_TRACE(from_on ? "turning off" : "turning on");
        PageWorld w;
        stdfs::create_directories(w.mods);
        w.write_tree_plugin_and_archive();
        w.open_page();
        if (from_on) {
            w.click(w.box("shuyaobai"));
            ASSERT_TRUE(w.box("shuyaobai")->isChecked());
        }
        // The snapshot is taken after the optional switch-on, so every attempt below starts from
        // the same on or off state.
        const stdfs::path snap = w.tmp / "snap";
        stdfs::create_directories(snap);
        stdfs::copy(w.program, snap / "program", stdfs::copy_options::recursive);
        stdfs::copy(w.game, snap / "game", stdfs::copy_options::recursive);

        int killed = 0;
        bool finished = false;
        // Attempt number at kills the driver at its at-th change. The loop stops at the first run
        // that completes, and it gives up after 300 attempts.
        for (long at = 0; at < 300 && !finished; ++at) {
            SCOPED_TRACE(at);
            for (const char* f : {"program", "game"}) {
                // Both folders are restored from the snapshot, so each attempt starts clean rather
                // than from the previous attempt's recovered state.
                stdfs::remove_all(w.tmp / f);
                stdfs::copy(snap / f, w.tmp / f, stdfs::copy_options::recursive);
            }
            // The player's click in a box of its own, killed before its
            // at-th change below the test's folder.
            const std::string cmd = std::string("exec env LD_PRELOAD='") + JX_TOOLS_KILL_SHIM +
                                    "' ASAN_OPTIONS=verify_asan_link_order=0 JXBOX_TEST_KILL_AT_CHANGE=" +
                                    std::to_string(at) + " JXBOX_TEST_KILL_UNDER='" + w.tmp.path().string() +
                                    "' '" + JX_TOOLS_SWITCH_DRIVER + "' '" + w.program.string() + "' '" +
                                    w.game.string() + "' '" + w.mods.string() + "' '" + kTreeSwitch +
                                    "' > /dev/null 2>&1";
            // Because of exec, the status is the driver's own. It ends either with a normal exit
            // or with a kill signal, never through the shell.
            const int status = std::system(cmd.c_str());
            // A normal exit must be status 0 and marks the run in which no kill point was reached.
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0);
                finished = true;
            } else {
                // Any ending other than a normal exit or SIGKILL fails the test.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                ++killed;
            }
            // The next opening of the page.
            w.open_page();
            EXPECT_EQ(tree_problems(w), std::vector<std::string>{});
            if (finished) EXPECT_EQ(w.box("shuyaobai")->isChecked(), !from_on);
        }
        EXPECT_TRUE(finished);
        std::cout << (from_on ? "turning off" : "turning on") << ": killed at " << killed << " changes" << std::endl;
        // Since the first completing attempt ends the loop, killed equals the number of changes
        // the switch makes. For example, finishing at attempt 12 means 12 kills. The minimum
        // checks that the kill points really fell inside the switch's work.
        EXPECT_GE(killed, from_on ? 5 : 10);
    }
}

// ---- An effect archive that arrives empty or cut ------------------------------------

TEST(ToolsPage, AnEmptyOrCutEffectArchiveIsNeverKept) {
    // A separate world builds a valid archive only to supply the bytes that the server sends back.
    jxtest::ToolsWorld good;
    good.write_full_archive();
    const std::string whole = read_bytes(good.program / "data/Effect.dat");
    const std::string half = whole.substr(0, whole.size() / 2);
    const long long size = static_cast<long long>(whole.size());
    struct Case {
        const char* name;
        // Each answer is a body, an announced length with -1 for none, and whether the server then
        // stalls, as the case names describe.
        jxtest::ArchiveServer::Answer answer;
        // Whether the archive must end up on disk after the fetch.
        bool kept;
    } cases[] = {
        {"empty body without a length, stalled", {"", -1, true}, false},
        {"half a body without a length", {half, -1, false}, false},
        {"half a body without a length, stalled", {half, -1, true}, false},
        {"half of the announced body", {half, size, false}, false},
        {"whole body without a length", {whole, -1, false}, true},
        {"whole body with its length", {whole, size, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        jxtest::ArchiveServer server(c.answer);
        PageWorld w(true);
        jx::box::downloads::DownloadManager* m = w.manager.get();
        // Short timeouts and a single retry after 50 ms make a stalled or cut answer fail quickly,
        // well inside the 30 s wait below.
        auto settings = jx::box::downloads::box_task_settings();
        settings.receive_timeout_ms = 400;
        settings.send_timeout_ms = 400;
        settings.retry_wait_ms = 50;
        settings.retries = 1;
        m->set_task_settings(settings);
        w.archive_url = server.url();
        // The stand-in server plays the site for this case: the box takes the
        // archive from the site's host only.
        const std::string site_before = std::getenv("JXBOX_SITE_BASE") ? std::getenv("JXBOX_SITE_BASE") : "";
        ::setenv("JXBOX_SITE_BASE", jx::site::url_origin(server.url()).c_str(), 1);
        struct Restore {
            std::string base;
            ~Restore() { ::setenv("JXBOX_SITE_BASE", base.c_str(), 1); }
        } restore{site_before};
        stdfs::create_directories(w.mods);

        w.open_page();
        ASSERT_TRUE(w.area->archive_timer()->isActive());
        ASSERT_TRUE(wait_until([&] { return !w.area->archive_timer()->isActive(); }, 30000));
        const stdfs::path archive = w.program / "data/Effect.dat";
        // Whatever the case, no partial file is left in the fetch folder.
        EXPECT_FALSE(stdfs::exists(w.program / "data/fetch/Effect.dat"));
        // Kept cases must show the done label, hold the whole body byte for byte, and let a switch
        // install from it.
        if (c.kept) {
            EXPECT_EQ(w.label->text().toStdString(), kArchiveDone);
            EXPECT_EQ(read_bytes(archive), whole);
            w.click(w.box("yuncai"));
            EXPECT_TRUE(w.box("yuncai")->isChecked());
            EXPECT_TRUE(w.boxes.shown().empty());
            continue;
        }
        EXPECT_EQ(w.label->text().toStdString(), kArchiveFailed);
        // A failed fetch must not leave the bar at 100 or any archive file behind.
        EXPECT_NE(w.bar->value(), 100);
        EXPECT_FALSE(stdfs::exists(archive)) << read_bytes(archive).size() << " bytes kept";
        // A switch then fails as the Part says, and the next opening fetches
        // the archive again.
        w.click(w.box("yuncai"));
        EXPECT_FALSE(w.box("yuncai")->isChecked());
        ASSERT_EQ(w.boxes.shown().size(), 1u);
        EXPECT_EQ(w.boxes.shown()[0].text, kSwitchFailed);
        // The request count before reopening. The reopen must send new requests, which shows that
        // a failed fetch is retried on the next opening.
        const int before = server.requests();
        w.open_page();
        EXPECT_TRUE(w.area->archive_timer()->isActive());
        ASSERT_TRUE(wait_until([&] { return !w.area->archive_timer()->isActive(); }, 30000));
        EXPECT_GT(server.requests(), before);
    }
}

TEST(ToolsPage, AnEffectArchiveOffTheSiteIsNeverAskedFor) {
    jxtest::ToolsWorld good;
    good.write_full_archive();
    const std::string whole = read_bytes(good.program / "data/Effect.dat");
    // Another port of loopback: another host than the site's.
    jxtest::ArchiveServer foreign({whole, static_cast<long long>(whole.size()), false});
    PageWorld w(true);
    w.archive_url = foreign.url();
    stdfs::create_directories(w.mods);
    w.open_page();
    // The URL is refused before any request is made: no timer, the failed label, no file, and the
    // manager stays idle.
    EXPECT_FALSE(w.area->archive_timer()->isActive());
    EXPECT_EQ(w.label->text().toStdString(), kArchiveFailed);
    EXPECT_EQ(foreign.requests(), 0);
    EXPECT_FALSE(stdfs::exists(w.program / "data/Effect.dat"));
    EXPECT_FALSE(w.manager->busy());
}

TEST(ToolsPage, WithoutAModFolderOnlyTheLastTwoSwitchesStayEnabled) {
    // No mod folder is created here, so the switches inside the group stay disabled. The opening
    // still creates the game's effect folder.
    PageWorld w;
    w.open_page();
    EXPECT_EQ(w.download_starts, 0);
    for (const auto& s : kEffectSwitches)
        EXPECT_EQ(w.find<QCheckBox>(s.object_name)->isEnabled(), !s.in_group) << s.base;
    EXPECT_TRUE(stdfs::is_directory(w.game / "res_jxw/Effect"));
}

TEST(ToolsPage, GrassKeySyncAndChoiceWithAFailedWrite) {
    PageWorld w;
    // A bwt file whose grass key is E, so the opening must check E and show the E hint in red.
    w.write_bwt("KEY_E");
    w.open_page();
    auto* q = w.find<QRadioButton>("单选框_去草Q");
    auto* e = w.find<QRadioButton>("单选框_去草E");
    auto* hint = w.find<QLabel>("透明标签_去草说明");
    EXPECT_TRUE(q->isEnabled());
    EXPECT_TRUE(e->isChecked());
    EXPECT_FALSE(q->isChecked());
    EXPECT_EQ(hint->text(), u(kKeyHintE));
    EXPECT_NE(hint->styleSheet().indexOf("rgb(255, 0, 0)"), -1);

    // Choosing Q writes KEY_Q to the file at once, and the hint turns grey, with no box raised.
    QTest::mouseClick(q, Qt::LeftButton);
    EXPECT_TRUE(q->isChecked());
    EXPECT_FALSE(e->isChecked());
    EXPECT_EQ(read_grass_key(w.bwt()), "KEY_Q");
    EXPECT_EQ(hint->text(), u(kKeyHintQ));
    EXPECT_NE(hint->styleSheet().indexOf("rgb(128, 128, 128)"), -1);
    EXPECT_TRUE(w.boxes.shown().empty());

    // The file went away: the choice fails and neither button stays checked.
    stdfs::remove(w.bwt());
    QTest::mouseClick(e, Qt::LeftButton);
    EXPECT_FALSE(e->isChecked());
    EXPECT_FALSE(q->isChecked());
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].kind, 48);
    EXPECT_EQ(w.boxes.shown()[0].text, "设置失败！");
    EXPECT_FALSE(stdfs::exists(w.bwt()));

    // No node: both disabled at the next opening.
    write_bytes(w.bwt(), "<mod_bwt/>");
    w.open_page();
    EXPECT_FALSE(q->isEnabled());
    EXPECT_FALSE(e->isEnabled());
}

TEST(ToolsPage, ShoutTextSyncAndApply) {
    PageWorld w;
    auto* edit = w.find<QLineEdit>("编辑框_喊话");
    auto* apply = w.find<QPushButton>("按钮_喊话应用");
    w.open_page();
    // With no observed file, the box and button are disabled and the box shows the missing-file
    // text.
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(edit->text(), u(kShoutMissing));

    // The box shows only one part of the stored message. Applying writes the edited part back into
    // the stored form, as the two expectations below show for this example.
    w.write_observed("我在{cell}亮了！快来支援—Tarvel盒子");
    w.open_page();
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_EQ(edit->text(), u("快来支援"));
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].kind, 64);
    EXPECT_EQ(w.boxes.shown()[0].text, "修改成功！");
    EXPECT_EQ(read_shout_message(w.observed()), "我在{cell}快来支援__Tarvel盒子");

    w.boxes.clear();
    // Text in no known form leaves the box empty. Applying an empty box raises a prompt and leaves
    // the file unchanged.
    w.write_observed("no form at all");
    w.open_page();
    EXPECT_EQ(edit->text(), QString());
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].kind, 48);
    EXPECT_EQ(w.boxes.shown()[0].text, "请输入喊话内容！");
    EXPECT_NE(read_bytes(w.observed()).find("no form at all"), std::string::npos);
}

TEST(ToolsPage, EmoticonButtonsPutTheirCodesAndTheCodeBoxSelectsIt) {
    PageWorld w;
    auto* code = w.find<QLineEdit>("编辑框_表情代码");
    auto* label = w.find<QLabel>("透明标签_表情代码");
    EXPECT_EQ(label->text(), u("表情代码："));
    // For every entry in kEmoticons, the button has its tooltip and a 16x16 geometry at y 24.
    // Clicking it puts its code in the code box and its label in the label.
    for (const auto& e : kEmoticons) {
        auto* b = w.find<EmoticonButton>(e.object_name);
        EXPECT_EQ(b->toolTip(), u(e.name));
        EXPECT_EQ(b->geometry(), QRect(e.x, 24, 16, 16));
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(code->text().toStdString(), e.code);
        EXPECT_EQ(label->text(), u(e.label));
    }
    QTest::mouseClick(w.find<EmoticonButton>("图形按钮_微笑"), Qt::LeftButton);
    // Clicking the code box selects the code that the last button put there.
    QTest::mouseClick(code, Qt::LeftButton);
    EXPECT_EQ(code->selectedText().toStdString(), "=\xEF\xBC\x89");
}

TEST(StatsPage, HintAndNicknameRulesWithAStandInOpener) {
    PageWorld w;
    std::vector<std::string> opened;
    QWidget* stats = new QWidget(w.window.get());
    // The opener lambda records each URL instead of opening it.
    new StatsPage({stats, [&](const std::string& url) { opened.push_back(url); }, "http://rank.test/wot/index.html"},
                  w.window.get());
    auto* edit = stats->findChild<QLineEdit*>(u("编辑框_战绩查询"));
    auto* north = stats->findChild<QAbstractButton*>(u("图形按钮_北区"));
    auto* south = stats->findChild<QAbstractButton*>(u("图形按钮_南区"));
    ASSERT_TRUE(edit && north && south);
    EXPECT_EQ(edit->size(), QSize(352, 32));
    EXPECT_EQ(edit->text(), u(kNicknameHint));
    // The untouched hint is drawn in grey.
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(128, 128, 128));

    // The untouched hint and an empty box open nothing.
    QTest::mouseClick(north, Qt::LeftButton);
    w.window->show();
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_EQ(edit->text(), QString());
    QTest::mouseClick(south, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(w.boxes.shown().size(), 2u);
    for (const auto& s : w.boxes.shown()) {
        EXPECT_EQ(s.kind, 64);
        EXPECT_EQ(s.text, "请输入坦克昵称！");
    }

    // Focus loss of an empty box brings the hint back.
    QFocusEvent out(QEvent::FocusOut);
    // Losing focus with an empty box puts the hint back.
    QApplication::sendEvent(edit, &out);
    EXPECT_EQ(edit->text(), u(kNicknameHint));

    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClicks(edit, u("A&b#"));
    // insert adds text without key events, the way an input method commits it.
    edit->insert(u("坦克"));  // typed through an input method
    // After real text is typed, the colour checked is still the grey one.
    EXPECT_EQ(edit->palette().color(QPalette::Text), QColor(128, 128, 128));
    QTest::mouseClick(north, Qt::LeftButton);
    QTest::mouseClick(south, Qt::LeftButton);
    // The nickname is percent-encoded as UTF-8: & becomes %26, # becomes %23, and each Chinese
    // character becomes three bytes. Both area and zone carry the clicked region.
    EXPECT_EQ(opened, (std::vector<std::string>{
                          "http://rank.test/wot/index.html?name=A%26b%23%E5%9D%A6%E5%85%8B&area=north&zone=north&ref=blog",
                          "http://rank.test/wot/index.html?name=A%26b%23%E5%9D%A6%E5%85%8B&area=south&zone=south&ref=blog"}));
}

// The test's clicks need the platform's pointing device (qt_app.h).
int main(int argc, char** argv) { return jxtest::run_qt_suite(argc, argv, {}, /*pointer_window=*/true); }
