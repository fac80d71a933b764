#pragma once
// Moving a frameless window by its title strip: pressing the left button on a
// handle widget moves the window the handle belongs to. The window manager
// moves it where it can; elsewhere the window follows the mouse.
#include <QWidget>

namespace jx {

// Makes `handle` (a strip, or a label on it) drag its window. Labels pass
// presses on to their parent, so each widget over the strip that should drag
// is given here too.
void drag_window_by(QWidget* handle);

}  // namespace jx
