#include "box/tools/emoticon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace jx::box::tools {

EmoticonButton::EmoticonButton(int face, QWidget* parent) : QAbstractButton(parent), face_(face) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void EmoticonButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void EmoticonButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void EmoticonButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor face = face_ == 7 ? QColor(0xf2, 0x6b, 0x4b) : QColor(0xff, 0xcc, 0x33);
    p.setPen(QPen(hover_ || isDown() ? QColor(0x2f, 0x7c, 0xd8) : QColor(0xb8, 0x86, 0x0b), 1));
    p.setBrush(face);
    p.drawEllipse(r);

    const QColor ink(0x4a, 0x33, 0x10);
    p.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(ink);
    const double w = width(), h = height();
    auto eye = [&](double x, double y) { p.drawEllipse(QPointF(x, y), 1.0, 1.2); };
    // Eyes.
    switch (face_) {
    case 4:  // blank stare: dashes
        p.drawLine(QPointF(w * 0.28, h * 0.4), QPointF(w * 0.42, h * 0.4));
        p.drawLine(QPointF(w * 0.58, h * 0.4), QPointF(w * 0.72, h * 0.4));
        break;
    case 8:  // wink
        eye(w * 0.35, h * 0.4);
        p.drawLine(QPointF(w * 0.57, h * 0.42), QPointF(w * 0.72, h * 0.38));
        break;
    case 7:  // angry brows
        p.drawLine(QPointF(w * 0.25, h * 0.28), QPointF(w * 0.42, h * 0.36));
        p.drawLine(QPointF(w * 0.75, h * 0.28), QPointF(w * 0.58, h * 0.36));
        eye(w * 0.36, h * 0.45);
        eye(w * 0.64, h * 0.45);
        break;
    default:
        eye(w * 0.35, h * 0.4);
        eye(w * 0.65, h * 0.4);
        break;
    }
    // Mouth.
    p.setBrush(Qt::NoBrush);
    QPainterPath m;
    switch (face_) {
    case 0:  // smile
    case 8:
        m.moveTo(w * 0.3, h * 0.6);
        m.quadTo(w * 0.5, h * 0.85, w * 0.7, h * 0.6);
        p.drawPath(m);
        break;
    case 1:  // tongue
        p.drawLine(QPointF(w * 0.3, h * 0.65), QPointF(w * 0.7, h * 0.65));
        p.setBrush(QColor(0xe8, 0x4a, 0x5f));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(w * 0.55, h * 0.74), 1.8, 1.8);
        break;
    case 2:  // kiss
        p.drawEllipse(QPointF(w * 0.5, h * 0.7), 1.3, 1.3);
        break;
    case 3:  // sad
        m.moveTo(w * 0.3, h * 0.75);
        m.quadTo(w * 0.5, h * 0.55, w * 0.7, h * 0.75);
        p.drawPath(m);
        break;
    case 5:  // astonished
    case 7:
        p.drawEllipse(QPointF(w * 0.5, h * 0.7), 1.8, 2.0);
        break;
    case 6:  // pout
        p.drawLine(QPointF(w * 0.32, h * 0.72), QPointF(w * 0.68, h * 0.64));
        break;
    default:  // blank
        p.drawLine(QPointF(w * 0.35, h * 0.68), QPointF(w * 0.65, h * 0.68));
        break;
    }
}

void ReleaseLineEdit::mouseReleaseEvent(QMouseEvent* e) {
    QLineEdit::mouseReleaseEvent(e);
    if (e->button() == Qt::LeftButton) emit leftReleased();
}

void ReleaseLineEdit::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    emit focusLost();
}

}  // namespace jx::box::tools
