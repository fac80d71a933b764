// The program's message boxes show their texts, which carry names from
// packages and the registry, as written, never as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "widgets/message_boxes_qt.h"
#include "tests/support/qt_app.h"

namespace {

using jxtest::qt_app;

TEST(QtMessageBoxes, TextWithMarkupIsShownAsItsText) {
    qt_app();
    const std::string text = "确定要卸载【<table bgcolor=yellow><tr><td>x</td></tr></table>】吗？";
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    bool seen = false;
    // Looks at the box once it is up, then answers it.
    std::function<void()> look = [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, look);
            return;
        }
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            format = label->textFormat();
            shown = label->text();
        }
        seen = true;
        box->done(QMessageBox::No);
    };
    QTimer::singleShot(0, look);
    jx::QtMessageBoxes boxes;
    boxes.show(jx::msg::kQuestion | jx::msg::kYesNo, text, "卸载插件提示");
    ASSERT_TRUE(seen);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown.toStdString(), text);
}

}  // namespace
