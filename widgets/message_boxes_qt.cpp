#include "widgets/message_boxes_qt.h"

#include <QApplication>
#include <QFile>
#include <QAbstractButton>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "jx/build_config.h"
#include "widgets/on_screen.h"

namespace jx {

namespace {

// Boxes come one after another: a box asked for from a worker thread waits
// while another box is on screen, and worker threads take turns. (A box of
// the GUI thread cannot wait; it is shown at once.)
struct BoxTurns {
    std::mutex turn;  // held by the worker thread whose box is next
    std::mutex mutex;
    std::condition_variable closed;
    int open = 0;  // boxes on screen; changed on the GUI thread only
};
BoxTurns& turns() {
    static BoxTurns t;
    return t;
}

// Counts a box as on screen while it lives.
class OpenBox {
public:
    OpenBox() {
        std::lock_guard lock(turns().mutex);
        ++turns().open;
    }
    ~OpenBox() {
        {
            std::lock_guard lock(turns().mutex);
            --turns().open;
        }
        turns().closed.notify_all();
    }
};

#if JX_TEST_HOOKS
// Boxes written to a file and answered from a list, for end-to-end tests.
class LoggedMessageBoxes : public QtMessageBoxes {
public:
    LoggedMessageBoxes(QString file, QStringList answers) : file_(std::move(file)), answers_(std::move(answers)) {}

    MsgAnswer show(int kind, const std::string& text, const std::string& title) override {
        std::lock_guard lock(mutex_);
        QFile f(file_);
        if (f.open(QIODevice::Append)) {
            f.write(QByteArray::number(kind) + "|" + QByteArray::fromStdString(title) + "|" +
                    QByteArray::fromStdString(text) + "\n");
        }
        const BoxButtons buttons = box_buttons(kind);
        QString next = answers_.isEmpty() ? QString() : answers_.takeFirst().trimmed().toLower();
        if (next == "ok") return MsgAnswer::Ok;
        if (next == "cancel") return MsgAnswer::Cancel;
        if (next == "yes") return MsgAnswer::Yes;
        if (next == "no") return MsgAnswer::No;
        if (buttons == BoxButtons::YesNo || buttons == BoxButtons::YesNoCancel) return MsgAnswer::Yes;
        return MsgAnswer::Ok;
    }

private:
    std::mutex mutex_;
    QString file_;
    QStringList answers_;
};
#endif

bool g_scripted = false;

// How long a box from a worker waits for its owner window's first frame.
constexpr std::chrono::seconds kOwnerWait{2};

}  // namespace

MsgAnswer QtMessageBoxes::show(int kind, const std::string& text, const std::string& title) {
    const QString qtext = QString::fromStdString(text);
    const QString qtitle = QString::fromStdString(title.empty() ? msg::kDefaultTitle : title);
    auto* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return show_on_gui_thread(kind, qtext, qtitle);
    BoxTurns& t = turns();
    std::lock_guard turn(t.turn);
    wait_for_owner_on_screen(app);
    for (;;) {
        {
            std::unique_lock lock(t.mutex);
            t.closed.wait(lock, [&] { return t.open == 0; });
        }
        // Looked at again on the GUI thread: a box opened there meanwhile
        // sends this one back to wait for its end.
        bool shown = false;
        MsgAnswer answer = MsgAnswer::Cancel;
        QMetaObject::invokeMethod(
            app,
            [&] {
                {
                    std::lock_guard lock(t.mutex);
                    if (t.open > 0) return;
                }
                shown = true;
                answer = show_on_gui_thread(kind, qtext, qtitle);
            },
            Qt::BlockingQueuedConnection);
        if (shown) return answer;
    }
}

void QtMessageBoxes::set_owner(QWidget* owner) {
    owner_ = owner;
    owner_seen_ = std::make_shared<bool>(false);
    if (owner) when_on_screen(owner, [seen = owner_seen_] { *seen = true; });
}

void QtMessageBoxes::wait_for_owner_on_screen(QCoreApplication* app) {
    auto on_screen = std::make_shared<std::promise<void>>();
    std::future<void> done = on_screen->get_future();
    QMetaObject::invokeMethod(
        app,
        [this, on_screen] {
            // A hidden owner (or none) has no frame to wait for: its boxes
            // stand on their own.
            if (!owner_ || !owner_->isVisible() || (owner_seen_ && *owner_seen_)) {
                on_screen->set_value();
                return;
            }
            when_on_screen(owner_, [on_screen] { on_screen->set_value(); });
        },
        Qt::QueuedConnection);
    // Not forever: a window that never reaches the screen (or an event loop
    // that has ended) does not hold the box back.
    done.wait_for(kOwnerWait);
}

BoxIcon box_icon(int kind) {
    // The icon is the kind's upper bits, the buttons its lowest three.
    switch (kind & 0x70) {
    case msg::kError: return BoxIcon::Error;
    case msg::kQuestion: return BoxIcon::Question;
    case msg::kWarning: return BoxIcon::Warning;
    case msg::kInformation: return BoxIcon::Information;
    default: return BoxIcon::None;
    }
}

BoxButtons box_buttons(int kind) {
    switch (kind & 7) {
    case msg::kOkCancel: return BoxButtons::OkCancel;
    case msg::kYesNoCancel: return BoxButtons::YesNoCancel;
    case msg::kYesNo: return BoxButtons::YesNo;
    default: return BoxButtons::Ok;
    }
}

MsgAnswer QtMessageBoxes::show_on_gui_thread(int kind, const QString& text, const QString& title) {
    // A box owned by a hidden window (a program that works without showing
    // its window) stands on its own.
    QWidget* owner = owner_ && owner_->isVisible() ? owner_.data() : nullptr;
    const OpenBox on_screen;
    QMessageBox box(owner);
    box.setWindowTitle(title);
    // Texts carry names from packages and the registry: shown as written,
    // never as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    switch (box_icon(kind)) {
    case BoxIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case BoxIcon::Question: box.setIcon(QMessageBox::Question); break;
    case BoxIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case BoxIcon::Information: box.setIcon(QMessageBox::Information); break;
    case BoxIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    }
    const BoxButtons buttons = box_buttons(kind);
    if (buttons == BoxButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    } else if (buttons == BoxButtons::YesNoCancel) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box.button(QMessageBox::No)->setText(QStringLiteral("否"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
        box.setEscapeButton(QMessageBox::Cancel);
    } else if (buttons == BoxButtons::OkCancel) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    } else {
        box.setStandardButtons(QMessageBox::Ok);
        box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    }
    switch (box.exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Ok: return MsgAnswer::Ok;
    // A box closed without a button: No on a Yes/No box, Cancel elsewhere.
    default: return buttons == BoxButtons::YesNo ? MsgAnswer::No : MsgAnswer::Cancel;
    }
}

QtMessageBoxes& install_qt_message_boxes() {
    static QtMessageBoxes* boxes = [] () -> QtMessageBoxes* {
#if JX_TEST_HOOKS
        const QString log = qEnvironmentVariable("JXBOX_MSGBOX_LOG");
        if (!log.isEmpty()) {
            g_scripted = true;
            return new LoggedMessageBoxes(log, qEnvironmentVariable("JXBOX_MSGBOX_ANSWERS").split(',', Qt::SkipEmptyParts));
        }
#endif
        return new QtMessageBoxes;
    }();
    set_message_boxes(boxes);
    return *boxes;
}

bool scripted_message_boxes() { return g_scripted; }

}  // namespace jx
