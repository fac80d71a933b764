#include "box/shell/window_parts.h"

#include <QMouseEvent>
#include "widgets/window_drag.h"

namespace jx::box {

void ClickLabel::mouseReleaseEvent(QMouseEvent* e) {
    QLabel::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

DragStrip::DragStrip(QWidget* parent) : QWidget(parent) { drag_window_by(this); }

}  // namespace jx::box
