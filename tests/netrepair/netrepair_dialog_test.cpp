// The DNS repair dialog: the question, the repair through stand-in tools, the
// report, the reason in the log, and a GUI thread that keeps running while
// the tools work.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include "box/netrepair/dns_repair_dialog.h"
#include "common/ui/message_box.h"
#include "tests/netrepair/standin_tools.h"

namespace {

using jx::MsgAnswer;
using jx::netrepair::RepairOutcome;
using jxtest::StandinTools;
using Argv = std::vector<std::string>;

QGuiApplication& app() {
    static QGuiApplication* a = [] {
        static int argc = 1;
        static char name[] = "netrepair_dialog_test";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *a;
}

// Scripted message boxes for one test.
struct Boxes {
    jx::ScriptedMessageBoxes boxes;
    Boxes() { jx::set_message_boxes(&boxes); }
    ~Boxes() { jx::set_message_boxes(nullptr); }
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (const auto& b : boxes.shown()) out.push_back(std::to_string(b.kind) + "|" + b.title + "|" + b.text);
        return out;
    }
};

const std::string kQuestionBox = std::string("36|修复DNS劫持|") + jx::netrepair::kRepairQuestion;

jx::netrepair::LinuxDnsSettings settings_for(const StandinTools& t) {
    jx::netrepair::LinuxDnsSettings::Options o;
    o.route_table = t.route();
    return jx::netrepair::LinuxDnsSettings(o);
}

TEST(DnsRepairDialog, AsksRepairsAndReports) {
    app();
    struct Row {
        const char* name;
        MsgAnswer answer;
        const char* resolvectl;  // nullptr: neither tool installed
        RepairOutcome outcome;
        std::vector<std::string> boxes;
        std::size_t calls;
        const char* logged;  // in stderr
    };
    const std::vector<Row> rows = {
        {"declined", MsgAnswer::No, "exit 0", RepairOutcome::Declined, {kQuestionBox}, 0, ""},
        {"succeeding", MsgAnswer::Yes, "exit 0", RepairOutcome::Succeeded, {kQuestionBox, "64|修复DNS|修复DNS成功！"}, 1,
         ""},
        {"failing", MsgAnswer::Yes, "echo 'Failed to set DNS configuration: Access denied' >&2; exit 1",
         RepairOutcome::Failed, {kQuestionBox, "64|修复DNS|修复DNS失败！"}, 1,
         "JX_box: DNS repair of interface \"eth0\" failed: Failed to set DNS configuration: Access denied"},
        {"neither tool", MsgAnswer::Yes, nullptr, RepairOutcome::Failed, {kQuestionBox, "64|修复DNS|修复DNS失败！"}, 0,
         "neither resolvectl nor nmcli is installed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        StandinTools t;
        if (row.resolvectl) t.add_tool("resolvectl", row.resolvectl);
        t.add_interface("eth0", 2);
        t.add_route("eth0", true);
        Boxes boxes;
        boxes.boxes.push_answer(row.answer);
        auto settings = settings_for(t);

        testing::internal::CaptureStderr();
        const RepairOutcome outcome = jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8");
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(boxes.shown(), row.boxes);
        ASSERT_EQ(t.calls().size(), row.calls);
        if (row.calls) {
            EXPECT_EQ(t.calls()[0], (Argv{"resolvectl", "dns", "eth0", "114.114.114.114", "8.8.8.8"}));
        }
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
        if (!*row.logged) {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(DnsRepairDialog, TheGuiThreadRunsOnWhileTheToolWorksAndASecondRequestWaitsForNothing) {
    app();
    StandinTools t;
    t.add_tool("resolvectl", "/bin/sleep 1; exit 0");
    t.add_interface("eth0", 2);
    t.add_route("eth0", true);
    Boxes boxes;
    auto settings = settings_for(t);

    int ticks = 0;
    std::vector<RepairOutcome> second;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // A click of the menu item while the first repair runs.
        if (++ticks == 3) second.push_back(jx::netrepair::dns_repair_dialog(settings, "1.1.1.1", "1.0.0.1"));
    });
    timer.start();
    const RepairOutcome first = jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8");
    timer.stop();

    EXPECT_EQ(first, RepairOutcome::Succeeded);
    EXPECT_GE(ticks, 10);  // about 20 ticks in the one second the tool takes
    EXPECT_EQ(second, std::vector<RepairOutcome>{RepairOutcome::AlreadyRunning});
    EXPECT_EQ(boxes.shown(), (std::vector<std::string>{kQuestionBox, "64|修复DNS|修复DNS成功！"}));
    EXPECT_EQ(t.calls().size(), 1u);

    // Afterwards a new request runs again.
    boxes.boxes.push_answer(MsgAnswer::No);
    EXPECT_EQ(jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8"), RepairOutcome::Declined);
}

// The first card is down and the link in use is the second: it is the one
// repaired. Without a default route nothing is run and the player is told it
// failed, never that it worked.
TEST(DnsRepairDialog, RepairsTheLinkInUseAndFailsWithoutOne) {
    app();
    for (const bool default_route : {true, false}) {
        SCOPED_TRACE(default_route ? "default route on wlan0" : "no default route");
        StandinTools t;
        t.add_tool("resolvectl", "exit 0");
        t.add_interface("eth0", 2, 1, "0x1002");
        t.add_interface("wlan0", 3);
        t.add_route("wlan0", false);
        if (default_route) t.add_route("wlan0", true);
        Boxes boxes;
        boxes.boxes.push_answer(MsgAnswer::Yes);
        auto settings = settings_for(t);

        testing::internal::CaptureStderr();
        const RepairOutcome outcome = jx::netrepair::dns_repair_dialog(settings, "114.114.114.114", "8.8.8.8");
        const std::string log = testing::internal::GetCapturedStderr();

        if (default_route) {
            EXPECT_EQ(outcome, RepairOutcome::Succeeded);
            EXPECT_EQ(boxes.shown(), (std::vector<std::string>{kQuestionBox, "64|修复DNS|修复DNS成功！"}));
            EXPECT_EQ(t.calls(), (std::vector<Argv>{{"resolvectl", "dns", "wlan0", "114.114.114.114", "8.8.8.8"}}));
        } else {
            EXPECT_EQ(outcome, RepairOutcome::Failed);
            EXPECT_EQ(boxes.shown(), (std::vector<std::string>{kQuestionBox, "64|修复DNS|修复DNS失败！"}));
            EXPECT_TRUE(t.calls().empty());
            EXPECT_NE(log.find("no default route"), std::string::npos) << log;
        }
    }
}

TEST(DnsRepairDialog, WaitPumpingHandlesEventsForTheTimeGiven) {
    app();
    int fired = 0;
    QTimer::singleShot(20, [&] { ++fired; });
    QElapsedTimer clock;
    clock.start();
    jx::netrepair::wait_pumping(200);
    EXPECT_GE(clock.elapsed(), 195);
    EXPECT_EQ(fired, 1);
}

}  // namespace
