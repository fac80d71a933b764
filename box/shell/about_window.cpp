/*
 * Builds the modal about dialog by placing each child at fixed pixel positions inside a fixed 377
 * × 209 frameless window. A drag strip covers the 36-pixel header band that paintEvent fills dark.
 * Over it sit a mouse-transparent caption and a close button that accepts the dialog. Below come
 * the picture, the box title, the version caption as passed in, a clickable site address and an
 * empty wrapping notice. The background and border come from paintEvent, and showEvent re-applies
 * the rounded outline on each show.
 */
#include "box/shell/about_window.h"

#include <QLabel>
#include <QPainter>

#include "box/shell/artwork.h"
#include "box/shell/box_identity.h"
#include "box/shell/main_window.h"
#include "box/shell/window_parts.h"
#include "widgets/box_font.h"
#include "widgets/picture_button.h"

namespace jx::box {

AboutWindow::AboutWindow(const QString& version_caption, const ShellServices& services, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("about_window"));
    setWindowTitle(QStringLiteral("Tarvel-关于"));
    setWindowIcon(box_icon());
    setModal(true);
    setFixedSize(377, 209);
    setFont(box_font(12));

    auto* strip = new DragStrip(this);
    // Spans exactly the header band painted dark in paintEvent.
    strip->setGeometry(0, 0, 377, 36);

    auto* header = new QLabel(QStringLiteral("关于"), this);
    header->setObjectName(QStringLiteral("标签9"));
    header->setGeometry(12, 9, 120, 18);
    header->setStyleSheet(QStringLiteral("color: #ffffff; font-weight: bold; background: transparent;"));
    // The caption sits above the strip, which was made first; letting mouse events pass through
    // keeps presses on the caption dragging the window.
    header->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* close = new PictureButton(this);
    close->setObjectName(QStringLiteral("图形按钮_X"));
    close->setStyle(PictureButton::Style::Strip);
    close->setGlyph(PictureButton::Glyph::Close);
    // 343 + 28 leaves 6 px to the right edge of 377, and 4 + 28 + 4 fills the 36-pixel header
    // height.
    close->setGeometry(343, 4, 28, 28);
    close->setToolTip(QStringLiteral("关闭"));
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);

    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("图片框1"));
    picture->setGeometry(22, 54, 96, 96);
    picture->setPixmap(about_picture(96));

    auto* title = new QLabel(QString::fromUtf8(kBoxTitle), this);
    title->setObjectName(QStringLiteral("透明标签13"));
    title->setGeometry(136, 56, 230, 24);
    title->setStyleSheet(QStringLiteral("color: #1f2d3d; font-size: 17px; font-weight: bold; background: transparent;"));

    auto* version = new QLabel(version_caption, this);
    version->setObjectName(QStringLiteral("关于版本号_标签"));
    version->setGeometry(136, 90, 230, 18);
    version->setStyleSheet(QStringLiteral("color: #4a5868; background: transparent;"));

    // Computed once, so the label shows the same address the click opens.
    const std::string address = services.site.site_url("/");
    auto* link = new ClickLabel(QString::fromStdString(address), this);
    link->setObjectName(QStringLiteral("关于_网址"));
    link->setGeometry(136, 116, 230, 18);
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet(QStringLiteral("color: #2f7cd8; text-decoration: underline; background: transparent;"));
    // The callback is copied into the lambda, so clicks do not depend on `services` after the
    // constructor returns.
    auto open_url = services.open_url;
    connect(link, &ClickLabel::clicked, this, [open_url, address] {
        if (open_url) open_url(address);
    });

    auto* notice = new QLabel(QString(), this);
    notice->setObjectName(QStringLiteral("透明标签3"));
    notice->setGeometry(22, 162, 333, 36);
    notice->setWordWrap(true);
    notice->setStyleSheet(QStringLiteral("color: #7b8794; background: transparent;"));
}

void AboutWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Called after the base class has shown the window, with a corner radius of 10.
    apply_rounded_outline(this, 10);
}

void AboutWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf7, 0xf9, 0xfb));
    p.fillRect(QRect(0, 0, width(), 36), QColor(0x1b, 0x26, 0x36));
    p.setPen(QColor(0xc4, 0xcc, 0xd6));
    // Shrinking by one pixel keeps the right and bottom lines inside the widget: for 377 × 209 the
    // border runs from 0 to 376 and from 0 to 208.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace jx::box
