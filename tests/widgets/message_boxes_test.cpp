// The program's message boxes show their texts, which carry names from
// packages and the registry, as written, never as markup.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include "widgets/message_boxes_qt.h"
#include "tests/support/painted_window.h"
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

using jxtest::PaintedWindow;

// Notes the owner's paints when a message box is shown, then answers it.
class BoxWatch : public QObject {
public:
    explicit BoxWatch(const PaintedWindow& owner) : owner_(owner) { qApp->installEventFilter(this); }
    ~BoxWatch() override { qApp->removeEventFilter(this); }
    int owner_paints_at_show = -1;

    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(o)) {
                owner_paints_at_show = owner_.paints;
                QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
            }
        return false;
    }

private:
    const PaintedWindow& owner_;
};

TEST(QtMessageBoxes, ABoxFromAWorkerComesAfterTheFirstFrameOfItsOwnerWindow) {
    qt_app();
    PaintedWindow owner;
    owner.resize(300, 200);
    jx::QtMessageBoxes boxes;
    boxes.set_owner(&owner);
    BoxWatch watch(owner);
    // The box is asked for before the window is shown, as by a start-up that
    // runs while the window is being shown: the request waits in the GUI
    // thread's queue, ahead of the window's expose.
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        boxes.show(jx::msg::kInformation, "正文", "标题");
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    owner.show();
    while (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    worker.join();
    EXPECT_GE(watch.owner_paints_at_show, 1) << "the box came before its window was drawn";

    // A hidden owner has no frame to wait for.
    owner.hide();
    answered = false;
    watch.owner_paints_at_show = -1;
    std::thread second([&] {
        boxes.show(jx::msg::kInformation, "正文", "标题");
        answered = true;
    });
    while (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    second.join();
    EXPECT_NE(watch.owner_paints_at_show, -1) << "no box was shown";
}

}  // namespace
