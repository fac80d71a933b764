/*
 * Gives a widget test process its QApplication in one of three ways: a kept one from qt_app, a
 * per-test ScopedQtApp, or one on run_qt_suite's stack. run_qt_suite makes, in order, the
 * environment, the before hook, the application and the tests.
 */
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

#include "tests/support/temp_dir.h"

namespace jxtest {

QApplication& qt_app() {
    // An application made elsewhere, by run_qt_suite or a ScopedQtApp, comes before the leaked
    // one.
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    static QApplication* app = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        // argc and argv are static because a QApplication refers to them for its whole life.
        static int argc = 1;
        static char name[] = "jxtest";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

namespace {
char scoped_name[] = "jxtest";
}  // namespace
int ScopedQtApp::argc_ = 1;
char* ScopedQtApp::argv_[] = {scoped_name, nullptr};

ScopedQtApp::ScopedQtApp() : QApplication(argc_, argv_) {}

void show_pointer_window() {
    static QWidget* window = [] {
        auto* w = new QWidget;
        w->show();
        return w;
    }();
    (void)window;
}

int run_qt_suite(int argc, char** argv, const std::function<void()>& before, bool pointer_window) {
    set_test_environment();
    if (before) before();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // It is made from main's own argc and argv before InitGoogleTest strips the gtest flags from
    // them.
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> platform_window;
    if (pointer_window) {
        platform_window = std::make_unique<QWidget>();
        platform_window->show();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace jxtest
