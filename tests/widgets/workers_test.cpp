// Work off the GUI thread: results reach the GUI thread only while their
// receiver lives, the stop flag reaches running jobs, wait_all waits.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <atomic>
#include <future>
#include <memory>

#include "widgets/workers.h"

namespace {

// The QCoreApplication is built once, on the first call, and shared by every test; argc and argv
// are static because Qt keeps referring to them for the application's whole lifetime.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "workers_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Runs the GUI thread's queue until `done` or the job side has finished.
void pump_until(const std::function<bool()>& done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Workers, AResultIsDeliveredOnTheGuiThread) {
    app();
    jx::Workers workers;
    QObject receiver;
    std::atomic<bool> job_off_gui{false};
    bool delivered = false;
    QThread* delivered_on = nullptr;
    int value = 0;
    ASSERT_TRUE(workers.run<int>(
        &receiver,
        [&] {
            // Written on the job's thread and read on the GUI thread, hence the atomic.
            job_off_gui = QThread::currentThread() != app().thread();
            return 42;
        },
        [&](int v) {
            delivered = true;
            delivered_on = QThread::currentThread();
            value = v;
        }));
    // The result reaches the GUI thread only through its event queue, so without this pumping
    // `delivered` would never turn true.
    pump_until([&] { return delivered; });
    EXPECT_TRUE(job_off_gui.load());
    EXPECT_EQ(delivered_on, app().thread());
    EXPECT_EQ(value, 42);
}

TEST(Workers, AResultForAReceiverThatIsGoneIsDropped) {
    app();
    jx::Workers workers;
    auto receiver = std::make_unique<QObject>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool delivered = false;
    ASSERT_TRUE(workers.run<int>(
        receiver.get(),
        [released] {
            // The job blocks here until the receiver is already destroyed, so its result can only
            // arrive for a receiver that is gone.
            released.wait();
            return 1;
        },
        [&](int) { delivered = true; }));
    // The order matters: if release came first, the result could be delivered while the receiver
    // still lives.
    receiver.reset();
    release.set_value();
    ASSERT_TRUE(workers.wait_all());
    // Whatever the job queued has had its turn.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(delivered);
}

TEST(Workers, WaitAllWaitsForEveryJobAndAJobSeesTheStopFlag) {
    app();
    jx::Workers workers;
    std::promise<void> started;
    std::atomic<bool> saw_stop{false};
    ASSERT_TRUE(workers.run([&] {
        started.set_value();
        while (!workers.stopping()) std::this_thread::yield();
        saw_stop = true;
    }));
    // Waiting for the job to start means busy() is checked while it runs, not before it begins.
    started.get_future().wait();
    EXPECT_TRUE(workers.busy());
    workers.stop();
    ASSERT_TRUE(workers.wait_all());
    EXPECT_TRUE(saw_stop.load());
    EXPECT_FALSE(workers.busy());
    // Once stopping, nothing new starts.
    bool ran = false;
    EXPECT_FALSE(workers.run([&] { ran = true; }));
    workers.wait_all();
    EXPECT_FALSE(ran);
}

TEST(Workers, APostFromTheGuiThreadRunsAtOnceAndNotForAReceiverThatIsGone) {
    app();
    auto receiver = std::make_unique<QObject>();
    // The QPointer turns null once the receiver is deleted, which is what the second post sees.
    QPointer<QObject> guard(receiver.get());
    int runs = 0;
    jx::Workers::post(guard, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
    receiver.reset();
    jx::Workers::post(guard, [&] { ++runs; });
    // Gives any queued call its turn; `runs` still being 1 shows nothing ran for the null guard.
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
}

}  // namespace
