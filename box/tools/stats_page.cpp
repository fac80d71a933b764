#include "box/tools/stats_page.h"

#include <QGroupBox>
#include <QLabel>

#include "box/tools/emoticon_button.h"
#include "box/tools/stats_lookup.h"
#include "common/ui/message_box.h"
#include "widgets/picture_button.h"

namespace jx::box::tools {

StatsPage::StatsPage(StatsFrame frame, QObject* parent) : QObject(parent), frame_(std::move(frame)) {
    auto* title = new QLabel(QStringLiteral("XVM战绩查询"), frame_.page);
    title->setObjectName(QStringLiteral("透明标签3"));
    title->setGeometry(24, 16, 300, 28);
    title->setStyleSheet(QStringLiteral("color: #1f2d3d; font-size: 18px; font-weight: bold; background: transparent;"));

    auto* group = new QGroupBox(QStringLiteral(" 玩家战绩 "), frame_.page);
    group->setObjectName(QStringLiteral("分组框3"));
    group->setGeometry(24, 56, 830, 120);
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { background: #ffffff; border: 1px solid #dde3ea; border-radius: 6px; margin-top: 10px;"
        " font-size: 13px; font-weight: bold; color: #2b3a4c; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 12px; padding: 0 4px; }"));

    auto* caption = new QLabel(QStringLiteral("坦克昵称："), group);
    caption->setObjectName(QStringLiteral("stats_nickname_caption"));
    caption->setGeometry(23, 42, 70, 20);
    caption->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 12px; color: #2b3a4c;"));

    edit_ = new ReleaseLineEdit(group);
    edit_->setObjectName(QStringLiteral("编辑框_战绩查询"));
    edit_->setGeometry(95, 36, 352, 32);
    QFont f = edit_->font();
    f.setPixelSize(13);
    edit_->setFont(f);
    connect(edit_, &ReleaseLineEdit::leftReleased, this, [this] {
        // The colour stays grey: only the hint goes.
        if (edit_->text() == QString::fromUtf8(kNicknameHint)) edit_->clear();
    });
    connect(edit_, &ReleaseLineEdit::focusLost, this, [this] {
        if (edit_->text().isEmpty()) edit_->setText(QString::fromUtf8(kNicknameHint));
    });

    auto make_button = [&](const char* name, const QString& text, int x, bool north) {
        auto* b = new PictureButton(group);
        b->setObjectName(QString::fromUtf8(name));
        b->setText(text);
        b->setGeometry(x, 36, 100, 32);
        b->setStyle(PictureButton::Style::Primary);
        connect(b, &QAbstractButton::clicked, this, [this, north] { lookup(north); });
        return b;
    };
    make_button("图形按钮_北区", QStringLiteral("北区查询"), 465, true);
    make_button("图形按钮_南区", QStringLiteral("南区查询"), 575, false);

    auto* note = new QLabel(QStringLiteral("查询结果在浏览器中打开。"), group);
    note->setObjectName(QStringLiteral("stats_note"));
    note->setGeometry(23, 80, 400, 20);
    note->setStyleSheet(QStringLiteral("font-weight: normal; font-size: 12px; color: #8a96a3;"));

    reset_hint();
}

void StatsPage::reset_hint() {
    edit_->setText(QString::fromUtf8(kNicknameHint));
    QPalette pal = edit_->palette();
    pal.setColor(QPalette::Text, QColor(128, 128, 128));
    edit_->setPalette(pal);
}

void StatsPage::lookup(bool north) {
    const std::string nickname = edit_->text().toStdString();
    if (!nickname_given(nickname)) {
        show_message(msg::kInformation, kNicknameMissing, msg::kDefaultTitle);
        return;
    }
    if (frame_.open_url)
        frame_.open_url(rank_page_address(frame_.rank_page, nickname, north ? RankArea::North : RankArea::South));
}

}  // namespace jx::box::tools
