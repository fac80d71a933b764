#pragma once
// Hands work from worker threads to the GUI thread. Every change of a control
// that a worker wants is posted here and runs later, in order, on the thread
// that owns the target object. Once the target is going away, detach() makes
// every later post a no-op, so a worker that outlives its window does no harm.
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace jx::box {

class GuiPoster {
public:
    explicit GuiPoster(QObject* target) : target_(target) {}

    // Queues `fn` for the target's thread. False when the target has gone.
    bool post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (!target_) return false;
        return QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    }

    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

using GuiPosterPtr = std::shared_ptr<GuiPoster>;

}  // namespace jx::box
