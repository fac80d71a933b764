#include "widgets/box_font.h"

#include <QApplication>
#include <QFont>

namespace jx {

QString box_font_family() { return QStringLiteral("Noto Sans CJK SC"); }

QFont box_font(int pixel_size) {
    QFont f(box_font_family());
    f.setPixelSize(pixel_size);
    return f;
}

void use_box_font_family() {
    QFont f = QApplication::font();
    f.setFamilies({box_font_family()});
    QApplication::setFont(f);
}

}  // namespace jx
