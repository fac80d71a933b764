#pragma once
// Pictures the demo site serves, drawn at start (or per captcha) with Qt.
#include <string>

namespace demosite {

// Must run once on the main thread before any picture is drawn.
void init_pictures(int& argc, char** argv);

// The avatar of the configuration document (PNG, 120 x 120).
std::string avatar_png();
// The picture of a plug-in package (JPEG) with its name on it.
std::string plugin_jpeg(const std::string& name_utf8, int hue);
// A captcha picture (PNG, 79 x 35) showing `text`.
std::string captcha_png(const std::string& text);

}  // namespace demosite
