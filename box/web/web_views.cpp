#include "box/web/web_views.h"

#include <QThread>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <thread>

#include "box/web/page_title.h"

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
    attach(catalogue, profile);
    attach(home, profile);
    if (catalogue) connect(catalogue, &QWebEngineView::loadFinished, this, [this](bool) { on_catalogue_loaded(); });
}

WebViews::~WebViews() = default;

void WebViews::attach(QWebEngineView* view, QWebEngineProfile* profile) {
    if (!view) return;
    if (profile && view->page()->profile() != profile) view->setPage(new QWebEnginePage(profile, view));
    // No context menu inside the views.
    view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(view->page(), &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { on_new_window(request); });
}

void WebViews::on_new_window(QWebEngineNewWindowRequest& request) {
    // The request is left unanswered, so no window opens; its address goes
    // to the download manager, which downloads a plug-in link and opens any
    // other address in the player's browser.
    const std::string address = request.requestedUrl().toString(QUrl::FullyEncoded).toStdString();
    // Started once the engine's request has returned, so that its questions
    // and waits never run inside the engine's call.
    QMetaObject::invokeMethod(
        this,
        [this, address] {
            title_for_download();
            if (services_.start_plugin_download) services_.start_plugin_download(address);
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
    return region == "china" ? "/wot" : "/plus/list.php?tid=14";
}

void WebViews::open_catalogue() {
    if (!catalogue_ || !services_.site_url) return;
    const std::string region = services_.region ? services_.region() : std::string();
    catalogue_->setUrl(QUrl(QString::fromStdString(services_.site_url(catalogue_path(region)))));
}

void WebViews::open_home() {
    if (!home_ || !services_.site_url) return;
    home_->setUrl(QUrl(QString::fromStdString(services_.site_url("/wothome/html/help/"))));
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
    QPointer<WebViews> self(this);
    auto fetch = services_.page_title;
    auto counter = load_;
    std::thread([self, fetch, counter, load, address] {
        std::string title = fetch(address);
        if (counter->load() != load) return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, counter, load, title, address] {
                if (!self || counter->load() != load) return;
                self->title_.set(title);
                self->titled_address_ = address;
                self->titled_title_ = title;
                emit self->titleUpdated();
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace jx::box::web
