#pragma once
// Scripts run in a web view's page by the suites that drive the box's views.
// Header only: the suites that include it link the web engine themselves.
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "tests/support/wait.h"

namespace jxtest {

// Runs `script` in the view's page and waits (up to 10 s) for its result.
inline QVariant run_js(QWebEngineView* view, const QString& script) {
    QVariant result;
    bool got = false;
    view->page()->runJavaScript(script, [&](const QVariant& v) {
        result = v;
        got = true;
    });
    wait_until([&] { return got; }, 10000);
    return result;
}

}  // namespace jxtest
