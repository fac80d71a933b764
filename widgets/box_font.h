#pragma once
// The family the box writes its text in.
//
// The CJK fonts come as collections with one face per region (SC, TC, JP,
// KR, HK). Text in a family without Chinese glyphs falls back to whichever
// face the system lists first, and Qt opens and parses that face beside the
// one the box's windows name: some megabytes of the collection read twice.
// So the windows set this family, and so does the application for all the
// text no window of the box holds (message boxes, menus, text painted on
// pictures).
#include <QFont>
#include <QString>

namespace jx {

QString box_font_family();
// The box's font at `pixel_size` pixels, as its windows set it.
QFont box_font(int pixel_size);

// Makes box_font_family() the application's font family (its size stays the
// platform's). Call once the application object exists.
void use_box_font_family();

}  // namespace jx
