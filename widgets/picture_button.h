#pragma once
// A flat button drawn by the program itself: the picture buttons of the three
// windows. It paints a rounded face with the button's text, or one of a few
// glyphs for the window strip (menu, minimise, close), with hover and pressed
// states.
#include <QAbstractButton>
#include <QColor>

namespace jx {

class PictureButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { None, Menu, Minimise, Close };
    enum class Style { Primary, Secondary, Strip, Navigation };

    explicit PictureButton(QWidget* parent = nullptr);

    void setGlyph(Glyph g) { glyph_ = g; update(); }
    void setStyle(Style s) { style_ = s; update(); }
    void setAccent(const QColor& c) { accent_ = c; update(); }

    QSize sizeHint() const override { return {100, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Glyph glyph_ = Glyph::None;
    Style style_ = Style::Primary;
    QColor accent_{0x2f, 0x7c, 0xd8};
    bool hover_ = false;
};

// Gives a top-level window the rounded outline of the programs: a rounded
// rectangle from (0, 0) to (width + 1, height + 1) with corner ellipses of
// `corner` × `corner`.
void apply_rounded_outline(QWidget* window, int corner = 5);

}  // namespace jx
