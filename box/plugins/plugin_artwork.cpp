#include "box/plugins/plugin_artwork.h"

#include <QPainter>
#include <QPainterPath>

namespace jx::box::plugins {

namespace {

QColor look_colour(Look look) {
    switch (look) {
    case Look::Block: return QColor(128, 128, 128);
    case Look::Update: return QColor(220, 40, 40);
    case Look::Unblock: return QColor(64, 64, 64);
    case Look::Uninstall: return QColor(47, 124, 216);
    }
    return Qt::black;
}

}  // namespace

QString look_text(Look look) {
    switch (look) {
    case Look::Block: return QStringLiteral("[屏蔽插件]");
    case Look::Update: return QStringLiteral("[更新插件]");
    case Look::Unblock: return QStringLiteral("[取消屏蔽]");
    case Look::Uninstall: return QStringLiteral("[卸载插件]");
    }
    return {};
}

QPixmap look_picture(Look look, bool lighter) {
    QPixmap pm(100, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor c = look_colour(look);
    if (lighter) c = c.lighter(135);
    QColor face = c;
    face.setAlpha(lighter ? 40 : 22);
    p.setPen(QPen(c, 1.2));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, 99, 31), 5, 5);
    QFont f = p.font();
    f.setPixelSize(14);
    f.setBold(look == Look::Update);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRect(0, 0, 100, 32), Qt::AlignCenter, look_text(look));
    return pm;
}

QPixmap blocked_stamp_picture() {
    QPixmap pm(120, 80);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(60, 40);
    p.rotate(-18);
    const QColor red(214, 30, 30, 225);
    p.setPen(QPen(red, 3));
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(-50, -18, 100, 36), 6, 6);
    p.setPen(QPen(red, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-45, -13.5, 90, 27), 4, 4);
    QFont f = p.font();
    f.setPixelSize(18);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    p.setFont(f);
    p.setPen(red);
    p.drawText(QRectF(-50, -18, 100, 36), Qt::AlignCenter, QStringLiteral("已屏蔽"));
    return pm;
}

LookButton::LookButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

void LookButton::set_look(Look look) {
    look_ = look;
    setText(look_text(look));
    update();
}

void LookButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, look_picture(look_, hover_ || isDown()));
}

void LookButton::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void LookButton::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

StampButton::StampButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setText(QStringLiteral("已屏蔽"));
}

void StampButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, blocked_stamp_picture());
}

}  // namespace jx::box::plugins
