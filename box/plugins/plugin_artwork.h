#pragma once
// The management page's own pictures, drawn in code: the three looks of a
// slot's state button, the uninstall button and the red "已屏蔽" stamp.
#include <QAbstractButton>
#include <QPixmap>

namespace jx::box::plugins {

enum class Look {
    Block,     // "[屏蔽插件]", grey: the plug-in is current
    Update,    // "[更新插件]", red: a newer package exists
    Unblock,   // "[取消屏蔽]", dark grey: the plug-in is blocked
    Uninstall  // "[卸载插件]"
};

// The text a look carries.
QString look_text(Look look);
// A look's picture, 100 × 32: the normal one, or the lighter second picture
// shown while the mouse is over the button.
QPixmap look_picture(Look look, bool lighter);
// The slanted red stamp, 120 × 80.
QPixmap blocked_stamp_picture();

// A button that shows one look's pair of pictures.
class LookButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit LookButton(QWidget* parent = nullptr);
    void set_look(Look look);
    Look look() const { return look_; }
    QSize sizeHint() const override { return {100, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    Look look_ = Look::Block;
    bool hover_ = false;
};

// The stamp over a blocked plug-in's picture; a picture button without an
// action.
class StampButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StampButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {120, 80}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace jx::box::plugins
