#pragma once
// What the screenshot programs under Xvfb share: saving a window as the X
// server shows it (frame included); waiting while the event loop runs is
// wait_until() and settle() of wait.h.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "tests/support/wait.h"

namespace jxtest {

// Whether a screenshot program got its `count` arguments; prints its usage
// when not.
inline bool has_arguments(int argc, char** argv, int count, const char* usage) {
    if (argc > count) return true;
    std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
    return false;
}

// The application of a screenshot program: contexts shared (the web engine
// needs it set first), kept running while no window is open, and its output
// folder (the first argument) made.
class ScreenshotApp : public QApplication {
public:
    ScreenshotApp(int& argc, char** argv)
        : QApplication((QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts), argc), argv),
          out_(QString::fromLocal8Bit(argv[1])) {
        setQuitOnLastWindowClosed(false);
        QDir().mkpath(out_);
    }
    const QString& out() const { return out_; }

private:
    QString out_;
};

inline bool grab(QWidget* w, const QString& file) {
    const QRect r = w->frameGeometry();
    const QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace jxtest
