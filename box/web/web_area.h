#pragma once
// The downloads and the two web views joined to the main window: the box's
// download manager on the bottom strip, the views' behaviour, and the page
// actions of the catalogue and home buttons. Made once by the box's start.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "box/downloads/download_manager.h"
#include "box/downloads/download_strip.h"
#include "box/game/game_state.h"
#include "box/web/web_views.h"

class QWebEngineView;

namespace jx::box::web {

// What the frame hands over.
struct WebAreaFrame {
    QWidget* window = nullptr;  // holds the bottom strip's controls; owns the area
    QWebEngineView* catalogue = nullptr;
    QWebEngineView* home = nullptr;
    std::function<void(const std::string& url)> open_url;  // the player's browser
    std::function<void()> show_settings_page;              // may be called from any thread
    std::function<bool(std::string_view exe)> find_process;
    std::function<bool(std::string_view exe)> end_process;
    std::function<std::string(const std::string& path)> site_url;
    downloads::DownloadStrip::Taskbar taskbar;
};

struct WebArea {
    downloads::DownloadManager* manager = nullptr;  // also box_download_manager() while the window lives
    WebViews* views = nullptr;
};

WebArea wire_web_area(WebAreaFrame frame, game::GameState& state);

}  // namespace jx::box::web
