#include "widgets/workers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <vector>

namespace jx {

Workers::~Workers() {
    stop();
    wait_all();
}

bool Workers::run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (stop_.load()) return false;
    join_done_locked(lock);
    ++running_;
    jobs_.emplace_back();
    Job& slot = jobs_.back();
    slot.thread = std::thread([this, &slot, job = std::move(job)] {
        job();
        std::lock_guard done_lock(mutex_);
        slot.done = true;
        --running_;
        changed_.notify_all();
    });
    return true;
}

void Workers::join_done_locked(std::unique_lock<std::mutex>& lock) {
    // Ended jobs are joined here, so the list stays short; their threads
    // have left the lock behind them.
    std::vector<std::thread> ended;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->done) {
            ended.push_back(std::move(it->thread));
            it = jobs_.erase(it);
        } else {
            ++it;
        }
    }
    lock.unlock();
    for (auto& t : ended) t.join();
    lock.lock();
}

bool Workers::wait_all(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(mutex_);
    auto idle = [this] { return running_ == 0; };
    if (timeout) {
        if (!changed_.wait_for(lock, *timeout, idle)) return false;
    } else {
        changed_.wait(lock, idle);
    }
    join_done_locked(lock);
    return true;
}

bool Workers::busy() const {
    std::lock_guard lock(mutex_);
    return running_ > 0;
}

void Workers::post(const QPointer<QObject>& receiver, std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !receiver) return;
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Queued to the application object, which outlives every receiver; the
    // receiver is looked at again on the GUI thread, where it is destroyed.
    QMetaObject::invokeMethod(
        app,
        [receiver, fn = std::move(fn)] {
            if (receiver) fn();
        },
        Qt::QueuedConnection);
}

}  // namespace jx
