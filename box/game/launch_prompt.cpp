#include "box/game/launch_prompt.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "widgets/box_font.h"
#include "widgets/picture_button.h"
#include "widgets/window_drag.h"

namespace jx::box::game {

const char* const kLaunchPromptText =
    "\r\n   如果要看到【战斗力】需要使用多玩坦克世界盒子启动！\r\n\r\n   不需要看战斗力直接点确认启动游戏即可。\r\n\r\n"
    "   - [确认] Tarvel盒子启动 \r\n\r\n   - [取消] 不用Tarvel盒子启动\r\n\r\n";

namespace {
constexpr int kHeaderHeight = 32;
}

LaunchPrompt::LaunchPrompt(std::function<void(bool)> confirmed, std::function<void()> cancelled, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      confirmed_(std::move(confirmed)),
      cancelled_(std::move(cancelled)) {
    setObjectName(QStringLiteral("launch_prompt"));
    setWindowTitle(QStringLiteral("游戏启动方式 - Tarvel盒子"));
    setModal(true);
    setFixedSize(327, 220);
    setFont(box_font(12));

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("header_strip"));
    strip->setGeometry(0, 0, 327, kHeaderHeight);
    drag_window_by(strip);

    auto* header = new QLabel(QStringLiteral("游戏启动方式 - Tarvel盒子"), this);
    header->setObjectName(QStringLiteral("标签9"));
    header->setGeometry(12, 7, 240, 18);
    header->setStyleSheet(QStringLiteral("color: #ffffff; font-weight: bold; background: transparent;"));
    drag_window_by(header);

    auto* close = new PictureButton(this);
    close->setObjectName(QStringLiteral("图形按钮_X"));
    close->setStyle(PictureButton::Style::Strip);
    close->setGlyph(PictureButton::Glyph::Close);
    close->setGeometry(295, 2, 28, 28);
    close->setToolTip(QStringLiteral("关闭"));
    connect(close, &QAbstractButton::clicked, this, &LaunchPrompt::reject);

    // The label shows the text's line breaks; carriage returns are not drawn.
    auto* text = new QLabel(QString::fromUtf8(kLaunchPromptText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    text->setObjectName(QStringLiteral("标签1"));
    text->setGeometry(8, kHeaderHeight + 2, 311, 146);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setStyleSheet(QStringLiteral("color: #2b3a4c; background: transparent; font-size: 11px;"));

    dont_ask_ = new QCheckBox(QStringLiteral("不再提示"), this);
    dont_ask_->setObjectName(QStringLiteral("选择框1"));
    dont_ask_->setGeometry(16, 184, 90, 22);

    auto* ok = new QPushButton(QStringLiteral("确认"), this);
    ok->setObjectName(QStringLiteral("按钮_确认"));
    ok->setGeometry(163, 182, 70, 26);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("按钮_取消"));
    cancel->setGeometry(243, 182, 70, 26);

    connect(ok, &QPushButton::clicked, this, [this] {
        answered_ = true;
        if (confirmed_) confirmed_(dont_ask_->isChecked());
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &LaunchPrompt::reject);
}

void LaunchPrompt::reject() {
    if (!answered_) {
        answered_ = true;
        if (cancelled_) cancelled_();
    }
    QDialog::reject();
}

void LaunchPrompt::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    apply_rounded_outline(this, 10);
}

void LaunchPrompt::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xf7, 0xf9, 0xfb));
    p.fillRect(QRect(0, 0, width(), kHeaderHeight), QColor(0x1b, 0x26, 0x36));
    p.setPen(QColor(0xc4, 0xcc, 0xd6));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace jx::box::game
