#include "widgets/on_screen.h"

#include <QEvent>
#include <QPointer>
#include <QWindow>

namespace jx {

namespace {

// Watches the window until it is exposed, then queues the work: it runs once
// that expose (the window's paint and its flush to the screen) has been
// handled. A window not shown yet has no native window: the widget's show
// event, which comes once it has one, hands the watch over to it.
class ExposeWatch : public QObject {
public:
    ExposeWatch(QWidget* window, std::function<void()> fn) : QObject(window), window_(window), fn_(std::move(fn)) {}

    void watch() {
        if (QWindow* handle = window_->windowHandle()) handle->installEventFilter(this);
        else window_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched == window_ && e->type() == QEvent::Show) {
            if (QWindow* handle = window_->windowHandle()) {
                window_->removeEventFilter(this);
                handle->installEventFilter(this);
            }
        } else if (e->type() == QEvent::Expose && !queued_) {
            auto* handle = qobject_cast<QWindow*>(watched);
            if (handle && handle->isExposed()) {
                queued_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (window_) fn_();
                        deleteLater();
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, e);
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> fn_;
    bool queued_ = false;
};

}  // namespace

void when_on_screen(QWidget* window, std::function<void()> fn) {
    if (!window || !fn) return;
    if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()) {
        fn();
        return;
    }
    (new ExposeWatch(window, std::move(fn)))->watch();
}

}  // namespace jx
