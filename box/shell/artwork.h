#pragma once
// The box's own pictures, drawn in code so they stay sharp at every size:
// the box icon (window, tray, header logo) and the about picture.
#include <QIcon>
#include <QImage>
#include <QPixmap>

namespace jx::box {

// The box icon: a gold tank on a blue rounded square.
QPixmap box_icon_pixmap(int size);
// The same picture as an image, which any thread may draw.
QImage box_icon_image(int size);
// The icon in the sizes a tray and a window list ask for.
QIcon box_icon();
// The picture of the about window.
QPixmap about_picture(int size);

}  // namespace jx::box
