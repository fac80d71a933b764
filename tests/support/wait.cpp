/*
 * wait_until polls its predicate, and between polls calls pass. pass either sleeps or runs the Qt
 * event loop for one step; settle is a single pass of the given length.
 */
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <thread>

namespace jxtest {

namespace {

// Runs the event loop for `ms` when there is an application, else sleeps.
void pass(int ms) {
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    do {
        // Each round hands processEvents what is left of the deadline, never less than 0.
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
        // processEvents does not carry out deferred deletes, so objects from deleteLater are
        // deleted here in every round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const qint64 left = deadline.remainingTime();
        if (left <= 0) break;
        // Naps at most 5 ms between rounds so that the loop does not spin on the CPU.
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(5, left)));
    } while (deadline.remainingTime() > 0);
}

}  // namespace

bool wait_until(const std::function<bool()>& pred, int timeout_ms, int step_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!pred()) {
        // Past the deadline the predicate gets one last look, so a condition that turned true
        // during the final pass still counts.
        if (std::chrono::steady_clock::now() > deadline) return pred();
        pass(step_ms);
    }
    return true;
}

void settle(int ms) { pass(ms); }

}  // namespace jxtest
