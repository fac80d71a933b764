// Work for a window once it is on the screen: it waits for the frame that
// puts the window there, runs once, and never for a window that went first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <memory>

#include "tests/support/painted_window.h"
#include "tests/support/qt_app.h"
#include "widgets/on_screen.h"

namespace {

using jxtest::PaintedWindow;

TEST(WhenOnScreen, WaitsForTheFrameThatShowsTheWindowAndRunsOnce) {
    jxtest::qt_app();
    PaintedWindow window;
    window.resize(200, 120);
    int runs = 0;
    int paints_at_run = -1;
    jx::when_on_screen(&window, [&] {
        ++runs;
        paints_at_run = window.paints;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "the window is not on the screen yet";

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(runs, 1);
    EXPECT_GE(paints_at_run, 1) << "it ran before the window's first paint";

    // Later frames do not run it again.
    window.hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    EXPECT_EQ(runs, 1);
}

TEST(WhenOnScreen, RunsAtOnceForAWindowOnTheScreenAndWaitsForOneShownButNotYetExposed) {
    jxtest::qt_app();
    PaintedWindow window;
    window.resize(200, 120);
    window.show();
    // Shown, not yet exposed: the expose is still in the queue.
    int early = 0;
    jx::when_on_screen(&window, [&] { ++early; });
    if (!window.windowHandle()->isExposed()) EXPECT_EQ(early, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(early, 1);

    int now = 0;
    jx::when_on_screen(&window, [&] { ++now; });
    EXPECT_EQ(now, 1) << "a window on the screen runs the work at once";
}

TEST(WhenOnScreen, NothingRunsForAWindowThatGoesFirst) {
    jxtest::qt_app();
    int runs = 0;
    {
        auto window = std::make_unique<PaintedWindow>();
        jx::when_on_screen(window.get(), [&] { ++runs; });
        window->show();
        // Destroyed before its expose has been handled.
    }
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);

    // Never shown at all.
    {
        PaintedWindow window;
        jx::when_on_screen(&window, [&] { ++runs; });
    }
    QTest::qWait(50);
    EXPECT_EQ(runs, 0);
}

}  // namespace
