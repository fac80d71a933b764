/*
 * Drags a frameless window through an event filter on a handle widget, parented to the handle so
 * it goes with it. A left press first asks the platform to move the window. If that is refused,
 * the filter records the cursor's offset from the frame and moves the window on each move while
 * the left button is held.
 */
#include "widgets/window_drag.h"

#include <QMouseEvent>
#include <QWindow>

namespace jx {

namespace {

class WindowDragger : public QObject {
public:
    explicit WindowDragger(QWidget* handle) : QObject(handle), handle_(handle) { handle->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (watched != handle_) return false;
        QWidget* window = handle_->window();
        switch (e->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (m->button() != Qt::LeftButton) return false;
            // When the system move starts, the press is consumed and no manual drag begins.
            if (QWindow* w = window->windowHandle(); w && w->startSystemMove()) return true;
            dragging_ = true;
            // Press at (500, 300) with the frame at (400, 280) gives (100, 20); a move to (600,
            // 350) then places the window at (500, 330).
            grab_ = m->globalPosition().toPoint() - window->frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            if (!dragging_ || !(m->buttons() & Qt::LeftButton)) return false;
            window->move(m->globalPosition().toPoint() - grab_);
            return true;
        }
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* handle_;
    bool dragging_ = false;
    QPoint grab_;
};

}  // namespace

void drag_window_by(QWidget* handle) { new WindowDragger(handle); }

}  // namespace jx
