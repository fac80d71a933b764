#pragma once
// What the screenshot programs under Xvfb share: saving a window as the X
// server shows it (frame included); waiting while the event loop runs is
// wait_until() and settle() of wait.h.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "tests/support/wait.h"

namespace jxtest {

inline bool grab(QWidget* w, const QString& file) {
    const QRect r = w->frameGeometry();
    const QPixmap pm = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    const bool ok = pm.save(file);
    std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
    return ok;
}

}  // namespace jxtest
