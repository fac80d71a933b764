#include "box/web/web_area.h"

namespace jx::box::web {

WebArea::WebArea(WebAreaFrame frame, downloads::DownloadManager& manager, Workers& workers)
    : QObject(frame.window), manager_(manager) {
    setObjectName(QStringLiteral("web_area"));
    strip_ = new downloads::DownloadStrip(frame.window, frame.strip, manager_, frame.taskbar);

    WebViews::Services s;
    // A click's download carries the title of the page it was made on.
    s.start_plugin_download = [m = &manager_](const std::string& address, const std::string& title) {
        downloads::Request r;
        r.address = address;
        r.title = title;
        m->start(std::move(r));
    };
    s.site_url = frame.site_url;
    s.region = frame.region;
    s.open_url = frame.open_url;
    s.workers = &workers;
    views_ = new WebViews(frame.catalogue, frame.home, nullptr, title_, s, this);
}

WebArea::~WebArea() {
    // The strip goes first: the manager draws on it no more.
    delete strip_;
}

}  // namespace jx::box::web
