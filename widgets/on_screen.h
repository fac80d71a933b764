#pragma once
// Work that belongs to a window once it is on the screen: a balloon pointing
// at one of its labels, say. Called before the window's first frame (work
// posted from a worker reaches the GUI thread as soon as the window is shown,
// ahead of its first paint), it waits for that frame.
#include <QWidget>

#include <functional>

namespace jx {

// Runs `fn` on the GUI thread once `window` (a top-level widget) is on the
// screen: at once when it is, else just after the frame that puts it there.
// Nothing runs if the window goes first.
void when_on_screen(QWidget* window, std::function<void()> fn);

}  // namespace jx
