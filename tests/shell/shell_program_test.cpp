// The real JX_box program against the demo site: the self-update check and
// its hand-off to Update, the DNS question, the restart, a later start
// restoring the running box, and two starts at the same moment.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include <signal.h>

#include <thread>

#include "box/shell/main_window.h"
#include "box/shell/single_instance.h"
#include "site/remote_docs.h"
#include "common/platform/process.h"
#include "tests/shell/test_processes.h"
#include "tests/support/pid_namespace.h"
#include "tests/shell/window_fixture.h"
#include "tests/site/demosite_process.h"

namespace {

using jxtest::ChildRun;
using jxtest::ShellEnv;
using jxtest::wait_until;

// The box looks for the game and ends it when the player agrees: each run
// has a process-id namespace of its own, so that it sees no process of this
// machine but its own.
class ShellProgram : public ::testing::Test {
protected:
    void SetUp() override { JXTEST_REQUIRE_PID_NAMESPACE(); }
};

// A program folder with an installer and a stand-in updater, a demo site, and
// the box's message boxes logged and answered.
struct BoxWorld {
    ShellEnv env;
    jxtest::DemoSiteProcess site;
    std::filesystem::path records = env.root() / "records";
    std::filesystem::path msgbox_log = env.root() / "msgbox.log";

    explicit BoxWorld(const std::string& answers = "") {
        std::filesystem::create_directories(records);
        env.set("JX_ARGV_RECORD_DIR", records.string());
        env.set("JXBOX_MSGBOX_LOG", msgbox_log.string());
        env.set("JXBOX_MSGBOX_ANSWERS", answers);
        env.set("JXBOX_SITE_BASE", site.base());
        jxtest::write_bytes(env.program() / "JXWInstaller", "");
        jxtest::install_recorder(env.program() / "Update");
    }

    bool start_box(ChildRun& run, const char* log_name = "box.log",
                   const std::vector<std::vector<std::string>>& beside = {}) {
        return run.start(jxtest::bin_dir() / "JX_box", {}, env.root() / log_name, beside);
    }
    std::string messages() const { return jxtest::read_bytes(msgbox_log); }
    // The start-up worker's first file: the package type's desktop entry.
    bool startup_worker_ran() const {
        return std::filesystem::exists(env.home() / ".local/share/applications/JXWInstaller.desktop");
    }
};

TEST_F(ShellProgram, EqualVersionsGoOnToTheStartUp) {
    BoxWorld w;
    ASSERT_TRUE(w.site.started()) << w.site.error();
    ChildRun box;
    ASSERT_TRUE(w.start_box(box));
    EXPECT_TRUE(wait_until([&] { return w.startup_worker_ran(); }, 30000));
    EXPECT_TRUE(box.running());
    EXPECT_FALSE(std::filesystem::exists(w.records / "Update.args"));
    EXPECT_EQ(w.messages(), "");
}

TEST_F(ShellProgram, ANewerVersionHandsOverToUpdateWithSixArguments) {
    for (const char* newest : {"2.9.0.0", "2.8.10.0"}) {
        BoxWorld w;
        ASSERT_TRUE(w.site.started()) << w.site.error();
        ASSERT_EQ(w.site.control(std::string("box_version?v=") + newest), "ok");
        ChildRun box;
        ASSERT_TRUE(w.start_box(box));
        EXPECT_EQ(box.wait(30000), std::optional<int>(0)) << newest;
        const auto args = jxtest::wait_for_record(w.records / "Update.args");
        ASSERT_TRUE(args.has_value()) << newest;

        w.site.export_site_base();
        const std::string notes = jx::site::version_value("version/jxnew");
        const std::string address = jx::site::version_value("version/update");
        ASSERT_NE(notes.find('"'), std::string::npos);  // the demo's notes hold quotes and spaces
        ASSERT_NE(notes.find(' '), std::string::npos);
        EXPECT_EQ(*args, (std::vector<std::string>{"2.8.9.3", newest, notes, "Tarvel坦克世界盒子", "JX_box", address}));
        EXPECT_EQ(w.messages(), "");
        EXPECT_FALSE(w.startup_worker_ran());  // ended before its window
    }
}

TEST_F(ShellProgram, MissingUpdaterAsksAndEnds) {
    BoxWorld w("no");
    ASSERT_TRUE(w.site.started()) << w.site.error();
    std::filesystem::remove(w.env.program() / "Update");
    ASSERT_EQ(w.site.control("box_version?v=3.0.0.0"), "ok");
    ChildRun box;
    ASSERT_TRUE(w.start_box(box));
    EXPECT_EQ(box.wait(30000), std::optional<int>(0));
    EXPECT_EQ(w.messages(), "36|缺少升级程序|" + (w.env.program() / "Update").string() +
                                " 升级程序不存在无法升级，\r\n是否重新下载Tarvel盒子？\n");
}

TEST_F(ShellProgram, UnreachableSiteAsksTheDnsQuestionAndNoEndsBeforeAnyWindow) {
    BoxWorld w("no");
    ASSERT_TRUE(w.site.started()) << w.site.error();
    ASSERT_EQ(w.site.control("fail?path=/wothome/xml/version.xml&status=500"), "ok");
    ChildRun box;
    ASSERT_TRUE(w.start_box(box));
    EXPECT_EQ(box.wait(30000), std::optional<int>(0));
    EXPECT_EQ(w.messages(), "36|网络连接失败|服务器连接失败！修复DNS劫持可能解决此问题，是否立即修复？\n");
    EXPECT_FALSE(w.startup_worker_ran());
    EXPECT_FALSE(std::filesystem::exists(w.records / "Update.args"));
}

TEST_F(ShellProgram, DnsQuestionYesRestartsTheBoxAfterTwoSeconds) {
    // Yes to the start-up question, No to the repair's own: the test never
    // changes this machine's DNS servers.
    BoxWorld w("yes,no");
    ASSERT_TRUE(w.site.started()) << w.site.error();
    w.site.stop();  // nobody answers
    jxtest::install_recorder(w.env.program() / "JX_box");
    ChildRun box;
    ASSERT_TRUE(w.start_box(box));
    EXPECT_EQ(box.wait(30000), std::optional<int>(0));
    const auto args = jxtest::wait_for_record(w.records / "JX_box.args");
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, std::vector<std::string>{"--restart-delay=2"});
}

TEST_F(ShellProgram, ALaterStartRestoresTheRunningBoxAndEnds) {
    jxtest::WindowWorld w;  // the running box's window, in this process
    const auto msgbox_log = w.env.root() / "msgbox.log";
    w.env.set("JXBOX_MSGBOX_LOG", msgbox_log.string());
    jx::box::MainWindow& win = w.make_window();
    // The program finds the running box where it looks by default.
    jx::box::SingleInstance running;
    ASSERT_TRUE(running.claim());
    QObject::connect(&running, &jx::box::SingleInstance::restoreRequested, &win,
                     &jx::box::MainWindow::restore_from_later_start);
    win.showMinimized();
    ASSERT_TRUE(win.isMinimized());

    for (int start = 0; start < 2; ++start) {  // a third start behaves the same
        ChildRun later;
        ASSERT_TRUE(later.start(jxtest::bin_dir() / "JX_box", {}, w.env.root() / "later.log"));
        std::optional<int> code;
        ASSERT_TRUE(wait_until([&] { return (code = later.wait(0)).has_value(); }, 30000));
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(wait_until([&] { return win.isVisible() && !win.isMinimized(); }));
        win.showMinimized();
    }
    // The later starts asked the site nothing and showed nothing.
    EXPECT_TRUE(w.site.requests().empty());
    EXPECT_EQ(jxtest::read_bytes(msgbox_log), "");
}

TEST_F(ShellProgram, TwoStartsAtTheSameMomentLeaveExactlyOneBox) {
    BoxWorld w;
    ASSERT_TRUE(w.site.started()) << w.site.error();
    ChildRun a, b;
    ASSERT_TRUE(w.start_box(a, "a.log"));
    ASSERT_TRUE(w.start_box(b, "b.log"));
    // One of them ends (exit code 0) after handing over to the other.
    std::optional<int> ended;
    ASSERT_TRUE(wait_until([&] {
        if (auto c = a.wait(0)) ended = c;
        if (auto c = b.wait(0)) ended = c;
        return ended.has_value();
    }, 30000));
    EXPECT_EQ(*ended, 0);
    EXPECT_TRUE(wait_until([&] { return w.startup_worker_ran(); }, 30000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(int(a.running()) + int(b.running()), 1);
}

TEST_F(ShellProgram, TheGameQuestionSeesOnlyTheGameBesideTheBox) {
    // A game beside the box, and one of another run (or of the player who
    // runs the tests) outside the box's namespace. The box asks about the
    // game at start-up; Yes ends the one beside it and nothing else.
    BoxWorld w("yes");
    ASSERT_TRUE(w.site.started()) << w.site.error();
    jxtest::FakeProcess outside(w.env.root() / "other-run" / "WorldOfTanks.exe");
    ASSERT_TRUE(outside.start());
    const auto beside = w.env.root() / "game" / "WorldOfTanks.exe";
    std::filesystem::create_directories(beside.parent_path());
    std::filesystem::create_symlink("/bin/sleep", beside);
    const auto games_beside = [&] {
        int n = 0;
        for (const auto& p : jx::platform::list_processes())
            if (p.name == "WorldOfTanks.exe" && p.pid != outside.pid()) ++n;
        return n;
    };

    ChildRun box;
    ASSERT_TRUE(w.start_box(box, "box.log", {{beside.string(), "600"}}));
    // The question shows that the box saw the game beside it.
    const std::string question = "36|游戏正在运行提示：|检测到游戏正在运行，安装插件将会失败，是否结束游戏？\n";
    ASSERT_TRUE(wait_until([&] { return w.messages().find(question) != std::string::npos; }, 60000)) << w.messages();
    EXPECT_TRUE(wait_until([&] { return games_beside() == 0; }, 10000)) << "the game beside the box still runs";
    EXPECT_TRUE(box.running());
    EXPECT_TRUE(outside.running()) << "the box ended a game outside its namespace";
}

}  // namespace
