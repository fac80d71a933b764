#include "box/web/cookie_bridge.h"

#include <QDateTime>
#include <QMetaObject>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

namespace jx::box::web {

namespace {

QString key_of(const site::Cookie& c) {
    return QString::fromStdString(c.domain).toLower() + QLatin1Char('\n') + QString::fromStdString(c.path) +
           QLatin1Char('\n') + QString::fromStdString(c.name);
}

// A removal in the engine waits this long for an addition of the same cookie
// (an overwrite) before it reaches the store.
constexpr int kRemovalSettleMs = 150;

}  // namespace

QUrl cookie_origin(const site::Cookie& c) {
    std::string host = c.domain;
    if (!host.empty() && host.front() == '.') host.erase(0, 1);
    QUrl u;
    u.setScheme(c.secure ? QStringLiteral("https") : QStringLiteral("http"));
    u.setHost(QString::fromStdString(host));
    u.setPath(QString::fromStdString(c.path.empty() ? "/" : c.path));
    return u;
}

QNetworkCookie to_network_cookie(const site::Cookie& c) {
    QNetworkCookie n(QByteArray::fromStdString(c.name), QByteArray::fromStdString(c.value));
    // A host cookie carries no domain (the origin names its host); a domain
    // cookie keeps its leading dot.
    if (!c.domain.empty() && c.domain.front() == '.') n.setDomain(QString::fromStdString(c.domain));
    n.setPath(QString::fromStdString(c.path.empty() ? "/" : c.path));
    n.setSecure(c.secure);
    n.setHttpOnly(c.http_only);
    if (c.expires > 0) n.setExpirationDate(QDateTime::fromSecsSinceEpoch(c.expires));
    return n;
}

site::Cookie from_network_cookie(const QNetworkCookie& n) {
    site::Cookie c;
    c.domain = n.domain().toStdString();
    c.path = n.path().isEmpty() ? "/" : n.path().toStdString();
    c.name = n.name().toStdString();
    c.value = n.value().toStdString();
    c.secure = n.isSecure();
    c.http_only = n.isHttpOnly();
    c.expires = n.isSessionCookie() ? 0 : n.expirationDate().toSecsSinceEpoch();
    return c;
}

CookieBridge::CookieBridge(QWebEngineProfile* profile, site::CookieStore& store, QObject* parent)
    : QObject(parent), engine_(profile->cookieStore()), store_(store) {
    connect(engine_, &QWebEngineCookieStore::cookieAdded, this, &CookieBridge::from_engine_added);
    connect(engine_, &QWebEngineCookieStore::cookieRemoved, this, &CookieBridge::from_engine_removed);
    for (const auto& c : store_.list()) to_engine(c, false);
    // Changes made by the box's requests, on whatever thread made them.
    QPointer<CookieBridge> self(this);
    listener_ = store_.add_listener([self](const site::Cookie& c, bool removed) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, c, removed] {
                if (self) self->to_engine(c, removed);
            },
            Qt::QueuedConnection);
    });
}

CookieBridge::~CookieBridge() { store_.remove_listener(listener_); }

void CookieBridge::to_engine(const site::Cookie& c, bool removed) {
    if (!engine_) return;
    const QNetworkCookie n = to_network_cookie(c);
    if (removed) engine_->deleteCookie(n, cookie_origin(c));
    else engine_->setCookie(n, cookie_origin(c));
}

void CookieBridge::from_engine_added(const QNetworkCookie& n) {
    const site::Cookie c = from_network_cookie(n);
    if (c.name.empty() || c.domain.empty()) return;
    last_event_[key_of(c)] = ++events_;
    // Unchanged cookies (the echo of what came from the store) change nothing.
    store_.set(c);
}

void CookieBridge::from_engine_removed(const QNetworkCookie& n) {
    const site::Cookie c = from_network_cookie(n);
    if (c.name.empty() || c.domain.empty()) return;
    const QString key = key_of(c);
    const quint64 event = ++events_;
    last_event_[key] = event;
    QTimer::singleShot(kRemovalSettleMs, this, [this, c, key, event] {
        if (last_event_.value(key) != event) return;  // overwritten meanwhile
        last_event_.remove(key);
        // Only the value the page removed: a newer one set by the box stays.
        for (const auto& stored : store_.list())
            if (stored.same_key(c) && stored.value == c.value) store_.remove(c.domain, c.path, c.name);
    });
}

QWebEngineProfile* create_box_profile(const std::filesystem::path& storage_folder,
                                      const std::filesystem::path& cache_folder, site::CookieStore& store,
                                      QObject* parent) {
    auto* p = new QWebEngineProfile(QStringLiteral("JX_box"), parent);
    p->setPersistentStoragePath(QString::fromStdString(storage_folder.string()));
    p->setCachePath(QString::fromStdString(cache_folder.string()));
    p->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // The cookie store's file is the one place cookies are kept.
    p->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    new CookieBridge(p, store, p);
    return p;
}

}  // namespace jx::box::web
