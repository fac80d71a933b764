#pragma once
// Opening a web page in the player's browser (http and https only).
#include <string>

namespace jx::updater {

// Opens `url` in the default browser; false for any other scheme or when no
// browser took it. When the environment variable JXBOX_OPEN_URL_LOG names a
// file, the address is appended to that file as one line instead, so that
// tests of the real program can see what would have been opened without a
// browser. Call on the GUI thread.
bool open_web_page(const std::string& url);

}  // namespace jx::updater
