#pragma once
// The window side of the message-box seam: a QMessageBox owned by the program's
// main window, shown on the GUI thread whatever thread asks.
//
// For tests of the real programs, in test builds only (JX_TEST_HOOKS): when
// JXBOX_MSGBOX_LOG names a file, no box is shown; each one is appended to that
// file as "kind|title|text" and answered from JXBOX_MSGBOX_ANSWERS
// (comma-separated ok, cancel, yes, no; questions are accepted when the list
// runs out). A release has no such boxes: every question reaches the player.
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <memory>

#include "common/ui/message_box.h"

namespace jx {

// The two halves of a message-box kind (msg::k... in common/ui): its icon and
// its buttons.
enum class BoxIcon { None, Error, Question, Warning, Information };
enum class BoxButtons { Ok, OkCancel, YesNoCancel, YesNo };
BoxIcon box_icon(int kind);
BoxButtons box_buttons(int kind);

class QtMessageBoxes : public MessageBoxes {
public:
    MsgAnswer show(int kind, const std::string& text, const std::string& title) override;
    // The window the boxes belong to (GUI thread).
    void set_owner(QWidget* owner);

private:
    MsgAnswer show_on_gui_thread(int kind, const QString& text, const QString& title);
    // A box asked for from a worker while its owner window has been shown
    // but has not reached the screen yet (a start-up that runs as the window
    // is shown) waits for the window's first frame: the player sees the
    // window, then the box. Once the window has been on the screen, its boxes
    // never wait (a minimized window's box comes at once). Called on the
    // worker.
    void wait_for_owner_on_screen(QCoreApplication* app);
    QPointer<QWidget> owner_;
    // Set once the owner has been on the screen (GUI thread only).
    std::shared_ptr<bool> owner_seen_;
};

// Installs the program's message boxes (the logging kind when the test
// variables are set) and returns them so that windows can become the owner.
QtMessageBoxes& install_qt_message_boxes();

// True when install_qt_message_boxes() installed the logging kind (never in a
// release).
bool scripted_message_boxes();

}  // namespace jx
