#pragma once
// Small pieces of the box's frameless windows: a label that reports clicks,
// and the header strip by which such a window is dragged.
#include <QLabel>
#include <QWidget>

namespace jx::box {

// A label that emits clicked() when the left mouse button is released over it.
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
};

// The strip at the top of a frameless window: pressing the left button on it
// moves the window.
class DragStrip : public QWidget {
    Q_OBJECT
public:
    explicit DragStrip(QWidget* parent = nullptr);
};

}  // namespace jx::box
