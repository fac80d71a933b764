/*
 * Paints a button entirely by hand: entering and leaving set a hover flag and request a repaint,
 * and paintEvent turns the style, hover, pressed or checked state, and enabled state into a face
 * colour and a text colour. It then draws the rounded face, then either a glyph or the button's
 * text. apply_rounded_outline, separately, clips a top-level window to a rounded rectangle with a
 * one-bit mask.
 */
#include "widgets/picture_button.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>

namespace jx {

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void PictureButton::enterEvent(QEnterEvent* e) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void PictureButton::leaveEvent(QEvent* e) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void PictureButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the Secondary style's one-pixel border on pixel centres, inside
    // the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A checked checkable button paints as pressed, so a Navigation button stays highlighted while
    // checked.
    const bool down = isDown() || (isCheckable() && isChecked());
    const bool enabled = isEnabled();

    QColor face;
    QColor text = Qt::white;
    switch (style_) {
    case Style::Primary:
        face = enabled ? (down ? accent_.darker(125) : hover_ ? accent_.lighter(115) : accent_) : QColor(0xb8, 0xbe, 0xc6);
        break;
    case Style::Secondary:
        face = down ? QColor(0xdd, 0xe3, 0xea) : hover_ ? QColor(0xee, 0xf2, 0xf7) : QColor(0xf7, 0xf9, 0xfb);
        text = enabled ? QColor(0x2b, 0x33, 0x3d) : QColor(0x9a, 0xa0, 0xa8);
        break;
    case Style::Strip:
        // Strip at rest is fully transparent, so the alpha check below skips drawing any face.
        face = down ? QColor(255, 255, 255, 70) : hover_ ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 0);
        if (glyph_ == Glyph::Close && (hover_ || down)) face = QColor(0xe8, 0x4a, 0x4a);
        break;
    case Style::Navigation:
        face = down ? accent_ : hover_ ? QColor(0x34, 0x44, 0x58) : QColor(0x26, 0x33, 0x44);
        text = down ? Qt::white : QColor(0xc9, 0xd3, 0xdf);
        break;
    }

    if (face.alpha() > 0) {
        p.setPen(style_ == Style::Secondary ? QPen(QColor(0xc4, 0xcc, 0xd6), 1) : Qt::NoPen);
        p.setBrush(face);
        p.drawRoundedRect(r, 4, 4);
    }
    if (style_ == Style::Navigation && down) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xff, 0xc8, 0x3d));
        p.drawRect(QRectF(0, 0, 4, height()));
    }

    p.setPen(QPen(text, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = r.center();
    // Glyph size follows the shorter side: a 32×32 button gives s = 7.04, so each Menu line is
    // 14.08 wide and the lines are 4.93 apart.
    const qreal s = qMin(width(), height()) * 0.22;
    switch (glyph_) {
    case Glyph::Menu:
        for (int i = -1; i <= 1; ++i) p.drawLine(QPointF(c.x() - s, c.y() + i * s * 0.7), QPointF(c.x() + s, c.y() + i * s * 0.7));
        // Glyph cases return, so a button with a glyph never draws its text.
        return;
    case Glyph::Minimise:
        p.drawLine(QPointF(c.x() - s, c.y() + s * 0.4), QPointF(c.x() + s, c.y() + s * 0.4));
        return;
    case Glyph::Close:
        p.drawLine(QPointF(c.x() - s * 0.8, c.y() - s * 0.8), QPointF(c.x() + s * 0.8, c.y() + s * 0.8));
        p.drawLine(QPointF(c.x() + s * 0.8, c.y() - s * 0.8), QPointF(c.x() - s * 0.8, c.y() + s * 0.8));
        return;
    case Glyph::None:
        break;
    }
    QFont f = font();
    if (style_ == Style::Primary) f.setBold(true);
    p.setFont(f);
    p.setPen(text);
    p.drawText(rect(), Qt::AlignCenter, this->text());
}

void apply_rounded_outline(QWidget* window, int corner) {
    QBitmap mask(window->size());
    mask.fill(Qt::color0);
    QPainter p(&mask);
    // A bitmap mask is one bit per pixel, so antialiasing would have no partial coverage to use.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRect(0, 0, window->width() + 1, window->height() + 1), corner / 2.0, corner / 2.0);
    p.end();
    // The mask is built from the current size, so a window that changes size keeps the old outline
    // until this is called again.
    window->setMask(mask);
}

}  // namespace jx
