#include "common/site_paths.h"
#include "common/region.h"
#include "box/web/web_views.h"

#include <QThread>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "site/http_client.h"
#include "box/web/page_title.h"
#include "box/web/site_page.h"

namespace jx::box::web {

WebViews::WebViews(QWebEngineView* catalogue, QWebEngineView* home, QWebEngineProfile* profile,
                   downloads::PluginTitle& title, Services services, QObject* parent)
    : QObject(parent),
      catalogue_(catalogue),
      home_(home),
      title_(title),
      services_(std::move(services)),
      load_(std::make_shared<std::atomic<quint64>>(0)) {
    if (!services_.page_title) services_.page_title = [](const std::string& a) { return page_title(a); };
    workers_ = services_.workers;
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    attach(catalogue, profile);
    attach(home, profile);
    if (catalogue) connect(catalogue, &QWebEngineView::loadFinished, this, [this](bool) { on_catalogue_loaded(); });
}

WebViews::~WebViews() = default;

void WebViews::attach(QWebEngineView* view, QWebEngineProfile* profile) {
    if (!view) return;
    // Every view gets the site's page (on the given profile, else on the one
    // its page has), before anything is loaded in it. A site page the view
    // already has on that profile is kept: no second page is made.
    QWebEnginePage* old = view->page();
    QWebEngineProfile* on = profile ? profile : old->profile();
    auto open = [this](const std::string& url) {
        if (services_.open_url) services_.open_url(url);
    };
    if (auto* site = qobject_cast<SitePage*>(old); site && site->profile() == on && !site->url().isValid()) {
        site->set_opener(open);
    } else {
        view->setPage(new SitePage(on, view, open));
        if (old && old->parent() == view) old->deleteLater();
    }
    // No context menu inside the views.
    view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(view->page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
}

void WebViews::on_new_window(QWebEngineNewWindowRequest& request) {
    // The request is left unanswered, so no window opens. Only the player's
    // own requests count: a script's or a timer's is dropped unseen.
    if (!request.isUserInitiated()) return;
    const QUrl url = request.requestedUrl();
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return;
    const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
    if (!site::on_site(address)) {
        // Another host's page: the player's browser, never a request of the box.
        QMetaObject::invokeMethod(
            this, [this, address] { if (services_.open_url) services_.open_url(address); }, Qt::QueuedConnection);
        return;
    }
    // The site's address goes to the download manager, which downloads a
    // plug-in link and opens any other page in the player's browser.
    // Started once the engine's request has returned, so that its questions
    // and waits never run inside the engine's call.
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            title_for_download();
            if (services_.start_plugin_download) services_.start_plugin_download(address, title_.get());
        },
        Qt::QueuedConnection);
}

void WebViews::title_for_download() {
    if (!catalogue_) return;
    const std::string address = catalogue_->url().toString(QUrl::FullyEncoded).toStdString();
    // Kept when it is this page's, and no update action has set another since.
    if (!is_detail_page(address) || (address == titled_address_ && title_.get() == titled_title_)) return;
    // A click that came before the page's title (still on its way, or the
    // page still loading): the download waits for the title here, on the
    // window's thread that start_plugin_download blocks anyway. The fetch
    // under way for the load gives the same title later.
    const std::string title = services_.page_title(address);
    title_.set(title);
    titled_address_ = address;
    titled_title_ = title;
    emit titleUpdated();
}

std::string WebViews::catalogue_path(const std::string& region) {
    return site_paths::catalogue(region_of_text(region).value_or(Region::Asia));
}

void WebViews::open_catalogue() {
    if (!catalogue_ || !services_.site_url) return;
    const std::string region = services_.region ? services_.region() : std::string();
    catalogue_->setUrl(QUrl(QString::fromStdString(services_.site_url(catalogue_path(region)))));
}

void WebViews::open_home() {
    if (!home_ || !services_.site_url) return;
    home_->setUrl(QUrl(QString::fromStdString(services_.site_url(site_paths::kHelp))));
}

void WebViews::refresh_catalogue() {
    if (catalogue_) catalogue_->reload();
}

void WebViews::on_catalogue_loaded() {
    if (!catalogue_) return;
    const std::string address = catalogue_->url().toString(QUrl::FullyEncoded).toStdString();
    const quint64 load = ++*load_;
    if (!is_detail_page(address)) {
        title_.clear();
        titled_address_.clear();
        emit titleUpdated();
        return;
    }
    // The page is fetched off the window's thread; a later load wins.
    auto fetch = services_.page_title;
    auto counter = load_;
    workers_->run<std::string>(
        this, [fetch, address] { return fetch(address); },
        [this, counter, load, address](const std::string& title) {
            if (counter->load() != load) return;
            title_.set(title);
            titled_address_ = address;
            titled_title_ = title;
            emit titleUpdated();
        });
}

}  // namespace jx::box::web
