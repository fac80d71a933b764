#pragma once
// The downloads and the two web views joined to the main window: the
// download strip on the bottom strip for the box's download manager, the
// views' behaviour with the plug-in title they keep for the next click, and
// the page actions of the catalogue and home buttons. Made once by the box's
// assembly, after the download manager it shows.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

#include "box/downloads/download_manager.h"
#include "box/downloads/download_strip.h"
#include "box/downloads/plugin_title.h"
#include "box/web/web_views.h"
#include "widgets/workers.h"

class QWebEngineView;

namespace jx::box::web {

// What the frame hands over.
struct WebAreaFrame {
    QWidget* window = nullptr;  // holds the bottom strip's controls; owns the area
    QWebEngineView* catalogue = nullptr;
    QWebEngineView* home = nullptr;
    std::function<void(const std::string& url)> open_url;  // the player's browser
    std::function<std::string(const std::string& path)> site_url;
    std::function<std::string()> region;  // the current region ("china", ...)
    downloads::DownloadStrip::Taskbar taskbar;
    downloads::StripWidgets strip;  // the bottom strip's controls
};

class WebArea : public QObject {
    Q_OBJECT
public:
    WebArea(WebAreaFrame frame, downloads::DownloadManager& manager, Workers& workers);
    ~WebArea() override;

    downloads::DownloadManager& manager() { return manager_; }
    WebViews* views() const { return views_; }
    // The title of the plug-in page the catalogue shows.
    downloads::PluginTitle& title() { return title_; }

private:
    downloads::DownloadManager& manager_;
    downloads::PluginTitle title_;
    QPointer<downloads::DownloadStrip> strip_;
    WebViews* views_ = nullptr;
};

}  // namespace jx::box::web
