#pragma once
// What the screenshot programs under Xvfb share: waiting while the event
// loop runs, and saving a window as the X server shows it (frame included).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace jxtest {

inline bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < timeout_ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pred();
}

inline void settle(int ms) { wait_for([] { return false; }, ms); }

inline bool grab(QWidget* w, const QString& file) {
    const QRect r = w->frameGeometry();
    const QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace jxtest
