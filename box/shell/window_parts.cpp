#include "box/shell/window_parts.h"

#include <QMouseEvent>
#include <QWindow>

namespace jx::box {

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void DragStrip::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // The window manager moves the window when it can; otherwise the strip
    // follows the mouse itself.
    if (QWindow* w = window()->windowHandle(); w && w->startSystemMove()) return;
    dragging_ = true;
    grab_ = e->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void DragStrip::mouseMoveEvent(QMouseEvent* e) {
    if (dragging_ && (e->buttons() & Qt::LeftButton)) window()->move(e->globalPosition().toPoint() - grab_);
    QWidget::mouseMoveEvent(e);
}

void DragStrip::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(e);
}

}  // namespace jx::box
