#pragma once
// The behaviour of the box's two web views: the catalogue 超文本浏览框_插件
// and the home page's 超文本浏览框1. Both run on the box's profile and show
// the site only (site_page.h). A new-window request is taken only when the
// player made it (a click, not a script or a timer) and only for an http or
// https address: the site's own becomes a plug-in download of its address,
// another host's goes to the player's browser; anything else is dropped
// before any request (the view never opens a window). Neither shows a
// context menu. The catalogue's
// loads keep the title of the plug-in page up to date; a click's download
// carries it, and it opens at the
// region's start page whenever its page is opened.
#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "box/downloads/plugin_title.h"
#include "widgets/workers.h"

#include <QWebEngineView>

class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace jx::box::web {

class WebViews : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The download of a site address the player clicked, with the title
        // of the plug-in page it was clicked on (empty when none).
        std::function<void(const std::string& address, const std::string& title)> start_plugin_download;
        // Title of a detail page (fetched on a worker thread).
        std::function<std::string(const std::string& address)> page_title;
        // Site base address + path.
        std::function<std::string(const std::string& path)> site_url;
        // The current region ("china", "asia", ...).
        std::function<std::string()> region;
        // The player's browser, for another host's page the player clicked.
        std::function<void(const std::string& url)> open_url;
        // Where the title fetches run; null: workers of the views' own.
        Workers* workers = nullptr;
    };

    // Gives both views a page on `profile` (null: the views keep theirs).
    WebViews(QWebEngineView* catalogue, QWebEngineView* home, QWebEngineProfile* profile,
             downloads::PluginTitle& title, Services services, QObject* parent = nullptr);
    ~WebViews() override;

    // The catalogue's start page for a region: the site's /wot for china,
    // /plus/list.php?tid=14 for any other.
    static std::string catalogue_path(const std::string& region);

    // Opening the catalogue page: navigates afresh to the region's start page.
    void open_catalogue();
    // Opening the home page.
    void open_home();
    // Reloads the catalogue (after a sign-in or a sign-out).
    void refresh_catalogue();

    QWebEngineView* catalogue() const { return catalogue_; }
    QWebEngineView* home() const { return home_; }

signals:
    // The current plug-in title was set after a catalogue load.
    void titleUpdated();

private:
    void attach(QWebEngineView* view, QWebEngineProfile* profile);
    void on_new_window(QWebEngineNewWindowRequest& request);
    void on_catalogue_loaded();
    // Before a download starts: when the catalogue shows a detail page whose
    // title has not arrived yet (or is a former page's), fetches it now.
    void title_for_download();

    QPointer<QWebEngineView> catalogue_;
    QPointer<QWebEngineView> home_;
    downloads::PluginTitle& title_;
    Services services_;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
    // Each catalogue load takes a number; only the newest sets the title.
    std::shared_ptr<std::atomic<quint64>> load_;
    // The detail page whose title was set last, and that title.
    std::string titled_address_;
    std::string titled_title_;
};

}  // namespace jx::box::web
