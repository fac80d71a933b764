#include "box/web/site_page.h"

#include <QApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWebEngineView>
#include <QWidget>

#include "site/http_client.h"

namespace jx::box::web {

namespace {
// How long after a press a link navigation still counts as the player's.
constexpr qint64 kClickWindowMs = 1500;
}  // namespace

SitePage::SitePage(QWebEngineProfile* profile, QObject* parent, Opener open_in_browser)
    : QWebEnginePage(profile, parent), open_in_browser_(std::move(open_in_browser)) {
    // Presses land on the engine's own child widget of the view: they are
    // seen on their way through the application.
    if (qApp) qApp->installEventFilter(this);
}

SitePage::~SitePage() {
    if (qApp) qApp->removeEventFilter(this);
}

bool SitePage::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::KeyPress) {
        auto* w = qobject_cast<QWidget*>(watched);
        QWebEngineView* view = QWebEngineView::forPage(this);
        if (w && view && (w == view || view->isAncestorOf(w))) last_input_.start();
    }
    return QWebEnginePage::eventFilter(watched, event);
}

bool SitePage::player_acted() const { return last_input_.isValid() && last_input_.elapsed() <= kClickWindowMs; }

SitePage::Decision SitePage::decide(const QUrl& url, NavigationType type, bool is_main_frame, bool player_acted) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("about")) return Decision::Load;
    // Text the box itself puts in the view (setHtml).
    if (scheme == QLatin1String("data")) return is_main_frame && type == NavigationTypeTyped ? Decision::Load
                                                                                              : Decision::Refuse;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return Decision::Refuse;
    if (site::on_site(url.toString(QUrl::FullyEncoded).toStdString())) return Decision::Load;
    return type == NavigationTypeLinkClicked && player_acted ? Decision::Browser : Decision::Refuse;
}

bool SitePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    const Decision d = decide(url, type, is_main_frame, player_acted());
    if (d == Decision::Browser && open_in_browser_) {
        const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
        // Once the engine's call has returned.
        QMetaObject::invokeMethod(this, [open = open_in_browser_, address] { open(address); }, Qt::QueuedConnection);
    }
    return d == Decision::Load;
}

}  // namespace jx::box::web
