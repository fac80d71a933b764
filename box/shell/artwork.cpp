/*
 * Draws the box emblem as vector shapes in a 100-unit square, so each size is rendered rather than
 * scaled from a bitmap. Each public function makes a transparent surface of the requested size,
 * scales the painter by size / 100, and calls paint_emblem. box_icon gathers eight such renders
 * into one icon. about_picture first paints a fading round glow and then draws the emblem at 80 %
 * size, inset by 10 %.
 */
#include "box/shell/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace jx::box {

namespace {

// Paints the emblem into a 100 × 100 square (the painter is scaled to it).
void paint_emblem(QPainter& p, bool with_background) {
    p.setRenderHint(QPainter::Antialiasing);
    if (with_background) {
        QLinearGradient bg(0, 0, 0, 100);
        bg.setColorAt(0, QColor(0x3a, 0x8b, 0xe8));
        bg.setColorAt(1, QColor(0x17, 0x4a, 0x8f));
        p.setPen(Qt::NoPen);
        p.setBrush(bg);
        // The rounded background is inset 2 units on each side, so its antialiased edge is not
        // clipped at the surface border.
        p.drawRoundedRect(QRectF(2, 2, 96, 96), 20, 20);
    }
    const QColor gold(0xff, 0xc8, 0x3d);
    const QColor dark(0x13, 0x2a, 0x4a);

    // Barrel.
    p.setPen(Qt::NoPen);
    p.setBrush(gold);
    p.drawRoundedRect(QRectF(50, 33, 38, 8), 3, 3);
    p.drawRect(QRectF(84, 30, 6, 14));
    // Turret.
    QPainterPath turret;
    turret.moveTo(28, 52);
    turret.lineTo(33, 30);
    turret.quadTo(50, 24, 62, 32);
    turret.lineTo(66, 52);
    turret.closeSubpath();
    p.drawPath(turret);
    // Hull.
    QPainterPath hull;
    hull.moveTo(12, 54);
    hull.lineTo(88, 54);
    hull.lineTo(80, 66);
    hull.lineTo(20, 66);
    hull.closeSubpath();
    p.drawPath(hull);
    // Tracks with wheels.
    p.setBrush(gold);
    p.drawRoundedRect(QRectF(14, 66, 72, 16), 8, 8);
    p.setBrush(dark);
    // Five wheels at x = 24, 37, 50, 63 and 76 lie inside the track from 14 to 86; y = 74 is the
    // middle of the track's height, 66 to 82.
    for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(24 + i * 13, 74), 4.2, 4.2);
}

}  // namespace

QPixmap box_icon_pixmap(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // For size 32 the scale is 0.32, so the 100-unit square fills exactly 32 px.
    p.scale(size / 100.0, size / 100.0);
    paint_emblem(p, true);
    return pm;
}

QImage box_icon_image(int size) {
    // A QImage can be painted outside the GUI thread, unlike a QPixmap.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 100.0, size / 100.0);
    paint_emblem(p, true);
    return image;
}

QIcon box_icon() {
    QIcon icon;
    // Each size is drawn afresh, so small icons stay sharp instead of being shrunk from a large
    // one.
    for (int s : {16, 22, 24, 32, 48, 64, 128, 256}) icon.addPixmap(box_icon_pixmap(s));
    return icon;
}

QPixmap about_picture(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft round backdrop with the emblem on it.
    QRadialGradient glow(size / 2.0, size / 2.0, size / 2.0);
    // Alpha falls from 60 at the centre to 0 at the rim.
    glow.setColorAt(0, QColor(0x3a, 0x8b, 0xe8, 60));
    glow.setColorAt(1, QColor(0x3a, 0x8b, 0xe8, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(QRectF(0, 0, size, size));
    p.translate(size * 0.1, size * 0.1);
    // For size 96 the offset is 9.6 and the scale 0.768, so the emblem spans 9.6 to 86.4, centred
    // on the glow.
    p.scale(size * 0.8 / 100.0, size * 0.8 / 100.0);
    paint_emblem(p, true);
    return pm;
}

}  // namespace jx::box
