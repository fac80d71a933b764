#pragma once
// The Qt application of a widget test process.
#include <QApplication>

#include <functional>

namespace jxtest {

// The process's application: the one already made (run_qt_suite()), or one
// made on first use that is never destroyed (the platform's input devices
// would otherwise outlive it at exit). Contexts are shared, as the web engine
// needs it set before the application.
QApplication& qt_app();

// An application for one test alone, on the test's stack: gone when the
// test ends, before the exit handlers run.
class ScopedQtApp : public QApplication {
public:
    ScopedQtApp();

private:
    static int argc_;
    static char* argv_[];
};

// A shown window that makes the platform register its pointing device;
// without it a test's clicks create a stand-in device that Qt tears down at
// exit after what it needs, and the process crashes there. Once per process.
void show_pointer_window();

// main() of a widget suite: the test environment, then `before` (what must
// come before the application, such as a site of the whole suite), the
// application on this stack (gone before the exit handlers run), the pointer
// window when asked for, and the tests.
int run_qt_suite(int argc, char** argv, const std::function<void()>& before = {}, bool pointer_window = false);

}  // namespace jxtest
