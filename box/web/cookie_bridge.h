#pragma once
// Keeps a web-engine profile's cookies and the box's cookie store in step,
// both ways: the store fills the profile when the bridge starts, a cookie the
// box's own requests set or remove reaches the web views, and a cookie a page
// sets or removes reaches the store (and with it the cookie file, so it
// survives a restart). The profile keeps no cookie file of its own.
#include <QHash>
#include <QObject>
#include <QNetworkCookie>
#include <QPointer>
#include <QUrl>

#include <filesystem>
#include <string>

#include "site/cookie_store.h"

class QWebEngineCookieStore;
class QWebEngineProfile;

namespace jx::box::web {

// Conversions between the two cookie forms.
QNetworkCookie to_network_cookie(const site::Cookie& c);
site::Cookie from_network_cookie(const QNetworkCookie& c);
// The address a cookie belongs to (what the web engine is told with it).
QUrl cookie_origin(const site::Cookie& c);

class CookieBridge : public QObject {
    Q_OBJECT
public:
    CookieBridge(QWebEngineProfile* profile, site::CookieStore& store, QObject* parent = nullptr);
    ~CookieBridge() override;

private:
    void to_engine(const site::Cookie& c, bool removed);
    void from_engine_added(const QNetworkCookie& c);
    void from_engine_removed(const QNetworkCookie& c);

    QPointer<QWebEngineCookieStore> engine_;
    site::CookieStore& store_;
    int listener_ = 0;
    // The newest engine event per cookie key: a removal is only taken over
    // once no new value followed it (an overwrite comes as removal + addition).
    QHash<QString, quint64> last_event_;
    quint64 events_ = 0;
};

// The box's profile for both web views: site storage and the HTTP cache in
// the given folders, cookies from and to `store`. Owned by `parent` when given.
QWebEngineProfile* create_box_profile(const std::filesystem::path& storage_folder,
                                      const std::filesystem::path& cache_folder, site::CookieStore& store,
                                      QObject* parent = nullptr);

}  // namespace jx::box::web
