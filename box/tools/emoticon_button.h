#pragma once
// The small face buttons of the chat emoticons (16 × 16), drawn here, and the
// two line edits of the tools and statistics pages that react to a release of
// the left mouse button.
#include <QAbstractButton>
#include <QLineEdit>

namespace jx::box::tools {

class EmoticonButton : public QAbstractButton {
    Q_OBJECT
public:
    // `face`: index into kEmoticons, which decides the drawing.
    EmoticonButton(int face, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    int face_;
    bool hover_ = false;
};

// A line edit that tells when the left mouse button was released on it, after
// its own handling (so a selection made then stays), and when it lost focus.
class ReleaseLineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void leftReleased();
    void focusLost();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
};

}  // namespace jx::box::tools
