// The updater's window: its controls, and a run against the demo site that
// the player stops.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <random>

#include "common/ui/message_box.h"
#include "jx/build_config.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/demo_site.h"
#include "tests/updater/folder_snapshot.h"
#include "updater/update_run.h"
#include "updater/update_window.h"
#include "widgets/picture_button.h"
#include "tests/support/qt_app.h"
#include "tests/support/wait.h"

namespace {

using jxtest::qt_app;
using jxtest::wait_until;

namespace fs = std::filesystem;
using namespace jx::updater;

// Bytes that do not compress, so that the archive is as big as its files.
std::string noise(size_t n) {
    // A fixed seed gives the same bytes on every run; only the low byte of each draw is kept.
    std::mt19937 gen(12345);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(gen() & 0xff);
    return out;
}

// The object names and texts below are UTF-8 literals, read explicitly as UTF-8.
QString q(const char* s) { return QString::fromUtf8(s); }

// The window as built, before any run is attached to it.
TEST(UpdaterWindow, ControlsByNamePlaceAndSize) {
    qt_app();
    UpdateWindow w;
    EXPECT_EQ(w.size(), QSize(491, 439));
    EXPECT_EQ(w.windowTitle(), q("Tarvel自动更新程序"));
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.mask().isEmpty());  // the rounded outline comes with the update

    // The kind picks the type check made after the common name, place and parent checks.
    enum Kind { Frame, Label, Picture, Button, Bar };
    const struct {
        const char* name;
        Kind kind;
        const char* parent;  // nullptr: the window
        QRect geometry;
        const char* text;
    } controls[] = {
        {"外形框1", Frame, nullptr, {-8, 0, 504, 40}, nullptr},
        {"标签_标题", Label, "外形框1", {24, 8, 216, 24}, "Tarvel盒子 - 自动更新程序"},
        {"图形按钮_X", Picture, "外形框1", {463, 7, 28, 28}, nullptr},
        {"标签_外形框", Label, nullptr, {22, 45, 64, 16}, "更新说明"},
        {"外形框2", Frame, nullptr, {14, 53, 464, 256}, nullptr},
        {"透明标签_更新内容", Label, "外形框2", {10, 19, 438, 221}, "获取中..."},
        {"标签_外形框1", Label, nullptr, {25, 312, 71, 16}, "更新状态"},
        {"外形框3", Frame, nullptr, {14, 320, 464, 104}, nullptr},
        {"标签_当前版本", Label, "外形框3", {10, 14, 120, 24}, "当前版本："},
        {"标签_最新版本", Label, "外形框3", {10, 38, 120, 24}, "最新版本："},
        {"标签_文件大小", Label, "外形框3", {170, 14, 120, 24}, "文件大小：获取中..."},
        {"标签_已下载", Label, "外形框3", {170, 38, 120, 24}, "已下载：0KB"},
        {"标签_下载速度", Label, "外形框3", {338, 14, 120, 24}, "下载速度：0K/s"},
        {"标签_下载状态", Label, "外形框3", {338, 38, 120, 24}, "下载状态："},
        {"进度条1", Bar, "外形框3", {11, 70, 362, 20}, nullptr},
        {"超级按钮1", Button, "外形框3", {380, 71, 46, 16}, "取消"},
    };
    for (const auto& c : controls) {
        // findChild searches all descendants by object name, so the parent check below is what
        // pins down the nesting.
        auto* widget = w.findChild<QWidget*>(q(c.name));
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_EQ(widget->geometry(), c.geometry) << c.name;
        QWidget* parent = c.parent ? w.findChild<QWidget*>(q(c.parent)) : &w;
        EXPECT_EQ(widget->parentWidget(), parent) << c.name;
        switch (c.kind) {
        case Frame: break;
        case Label: {
            auto* label = qobject_cast<QLabel*>(widget);
            ASSERT_NE(label, nullptr) << c.name;
            EXPECT_EQ(label->text(), q(c.text)) << c.name;
            // Plain text keeps label contents such as release notes from being read as markup.
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << c.name;
            break;
        }
        case Picture: EXPECT_NE(qobject_cast<jx::PictureButton*>(widget), nullptr) << c.name; break;
        case Button: {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            ASSERT_NE(button, nullptr) << c.name;
            EXPECT_EQ(button->text(), q(c.text)) << c.name;
            break;
        }
        case Bar: {
            auto* bar = qobject_cast<QProgressBar*>(widget);
            ASSERT_NE(bar, nullptr) << c.name;
            // A 0 to 100 range, so the bar's value reads as a percentage, as the run test reads
            // it.
            EXPECT_EQ(bar->minimum(), 0);
            EXPECT_EQ(bar->maximum(), 100);
            EXPECT_EQ(bar->value(), 0);
            break;
        }
        }
    }
    // The timer exists but stays idle until a run starts; the run test finds it active at 100 ms.
    auto* clock = w.findChild<QTimer*>(q("时钟1"));
    ASSERT_NE(clock, nullptr);
    EXPECT_FALSE(clock->isActive());
}

// A run against a slow demo site, stopped by the player one way or another.
class UpdaterWindowRun : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        qt_app();
        // The downloader keeps the user's cookies below HOME.
        setenv("HOME", (dir / "home").c_str(), 1);
        // The data folder is pointed into the temporary folder as well.
        setenv("XDG_DATA_HOME", (dir / "home" / "data").c_str(), 1);
        // Pages the run opens are expected in url_log, which the test reads at its end.
        setenv("JXBOX_OPEN_URL_LOG", url_log.c_str(), 1);
        // Message boxes are recorded by boxes, which TearDown unhooks before the fixture and its
        // recorder go away.
        jx::set_message_boxes(&boxes);

        fs::create_directories(program);
        jxtest::write_bytes(program / "version.txt", "2.8.9.3");
        jxtest::write_bytes(update_dir / "version.txt", "2.9.0.0");
        // 400 000 bytes of noise, about 0.38 MB and so shown as 0.4 MB, and the throttle below
        // make the download slow enough to be caught midway and stopped.
        jxtest::write_bytes(update_dir / "big.dat", noise(400000));
        ASSERT_TRUE(site.start(update_dir)) << site.error();
        ASSERT_TRUE(site.throttle(40000));
    }
    void TearDown() override {
        jx::set_message_boxes(nullptr);
        unsetenv("JXBOX_OPEN_URL_LOG");
    }

    // A missing label gives an empty string, so the comparison fails instead of dereferencing
    // null.
    QString text_of(UpdateWindow& w, const char* name) {
        auto* label = w.findChild<QLabel*>(q(name));
        return label ? label->text() : QString();
    }

    jxtest::TempDir dir;
    fs::path program = dir / "program";
    fs::path update_dir = dir / "release";
    fs::path url_log = dir / "urls.log";
    jx::ScriptedMessageBoxes boxes;
    jxtest::DemoSite site;
};

TEST_P(UpdaterWindowRun, ShowsTheDownloadAndStopsIt) {
    const auto before = jxtest::folder_snapshot(program);
    UpdateWindow w;
    QSignalSpy ended(&w, &UpdateWindow::ended);
    RunOptions options;
    options.program_folder = program;
    // No pauses after the end, the rename or the cleanup, so the test does not wait on them.
    options.pause_after_end_ms = options.pause_after_rename_ms = options.pause_after_cleanup_ms = 0;
    UpdateArgs args{"2.8.9.3", "2.9.0.0", "修复若干问题\n新增功能", "Tarvel坦克世界盒子", "jxstandin-never-started",
                    site.archive_url()};
    {
        // The run lives only in this block: the window is detached before its end so it never
        // refers to the destroyed run, and the checks after the block see what the run left
        // behind.
        UpdateRun run(args, w, options);
        w.attach(&run);
        w.show();
        run.start();

        // Well into the download: the labels of the run and the progress.
        auto* bar = w.findChild<QProgressBar*>(q("进度条1"));
        // At least 3 percent shows the download under way, and the next check shows it has not
        // finished.
        ASSERT_TRUE(wait_until([&] { return bar->value() >= 3; }, 20000));
        EXPECT_LT(bar->value(), 100);
        EXPECT_EQ(text_of(w, "标签_标题"), q("Tarvel坦克世界盒子 - Tarvel自动更新"));
        EXPECT_EQ(text_of(w, "透明标签_更新内容"), q("修复若干问题\n新增功能"));
        EXPECT_EQ(text_of(w, "标签_当前版本"), q("当前版本：2.8.9.3"));
        EXPECT_EQ(text_of(w, "标签_最新版本"), q("最新版本：2.9.0.0"));
        EXPECT_EQ(text_of(w, "标签_下载状态"), q("下载状态：下载中..."));
        const QString done = text_of(w, "标签_已下载");
        // While downloading, the downloaded label shows a percentage and the speed label a whole
        // number followed by KB/S.
        EXPECT_TRUE(QRegularExpression(q("^正在更新：\\d+%$")).match(done).hasMatch()) << done.toStdString();
        const QString speed = text_of(w, "标签_下载速度");
        EXPECT_TRUE(QRegularExpression(q("^下载速度：\\d+KB/S$")).match(speed).hasMatch()) << speed.toStdString();
        // The archive is a little over 400 000 bytes: 0.4 MB.
        EXPECT_EQ(text_of(w, "标签_文件大小"), q("文件大小：0.4MB"));
        auto* clock = w.findChild<QTimer*>(q("时钟1"));
        EXPECT_TRUE(clock->isActive());
        EXPECT_EQ(clock->interval(), 100);
        // Once running, the window has a mask, unlike when first built.
        EXPECT_FALSE(w.mask().isEmpty());

        // The parameter is the object name of the control to click, or "close" to close the
        // window.
        const std::string how = GetParam();
        if (how == "close") {
            w.close();
        } else {
            auto* button = w.findChild<QAbstractButton*>(q(how.c_str()));
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        }
        // Exactly one ended signal, whichever way the stop came.
        ASSERT_TRUE(wait_until([&] { return ended.count() == 1; }, 20000));
        EXPECT_TRUE(w.isVisible());  // only the run's end closes the program
        // A stop by the player ends the run as DownloadFailed.
        EXPECT_EQ(run.outcome(), Outcome::DownloadFailed);
        w.attach(nullptr);
    }
    // After the run is gone the status label keeps its failure text.
    EXPECT_EQ(text_of(w, "标签_下载状态"), q("下载状态：获取失败"));
    const auto shown = boxes.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, 64);
    EXPECT_EQ(shown[0].text, "获取更新文件失败！请手动下载！");
    EXPECT_EQ(shown[0].title, "更新失败");
    // The page is opened on the window's thread.
    wait_until([&] { return !jxtest::read_bytes(url_log).empty(); }, 5000);
    // The log holds exactly one line: the download page from the build configuration.
    EXPECT_EQ(jxtest::read_bytes(url_log), std::string(jx::build::kUpdaterDownloadPage) + "\n");
    // Stopped during the download, the program folder is left exactly as it was.
    EXPECT_EQ(jxtest::folder_snapshot(program), before);
}

// The instances get ASCII names chosen by index, since the object names contain characters gtest
// does not allow in test names.
INSTANTIATE_TEST_SUITE_P(StopWays, UpdaterWindowRun, ::testing::Values("图形按钮_X", "超级按钮1", "close"),
                         [](const auto& info) { return std::string(info.index == 0 ? "CloseGlyph" : info.index == 1 ? "CancelLink" : "WindowClose"); });

}  // namespace
