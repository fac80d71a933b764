#pragma once
// A plain window that counts its paints: tests of work that must wait for a
// window's first frame look at the count.
#include <QPainter>
#include <QWidget>

namespace jxtest {

class PaintedWindow : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

}  // namespace jxtest
