#pragma once
// The page of the box's web views: it shows the site and nothing else. Every
// navigation of any frame is looked at before a request is made:
//  - the site's own addresses (site::on_site) load;
//  - an http or https address elsewhere never loads in the view; a link the
//    player clicked (a navigation of link type right after a mouse or key
//    press in the view) goes to the player's browser, anything else to it
//    (a script, a timer, a redirect, a form, a frame) is dropped;
//  - other schemes (sftp:, file:, javascript: targets, ...) are never
//    opened, by the view or by the desktop; about: pages stay (empty frames),
//    and so does data: text the box itself sets.
#include <QElapsedTimer>
#include <QWebEnginePage>

#include <functional>
#include <string>

namespace jx::box::web {

class SitePage : public QWebEnginePage {
    Q_OBJECT
public:
    using Opener = std::function<void(const std::string& url)>;
    SitePage(QWebEngineProfile* profile, QObject* parent, Opener open_in_browser);
    ~SitePage() override;

    // Where a player's click to another host goes.
    void set_opener(Opener open_in_browser) { open_in_browser_ = std::move(open_in_browser); }

    enum class Decision { Load, Refuse, Browser };
    // The rule for one navigation: `player_acted` tells whether the player
    // pressed a mouse button or a key in the view just before it.
    static Decision decide(const QUrl& url, NavigationType type, bool is_main_frame, bool player_acted);

    // True when the player pressed a mouse button or a key in the view
    // within the last moment (a click's navigation request follows it).
    bool player_acted() const;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Opener open_in_browser_;
    QElapsedTimer last_input_;
};

}  // namespace jx::box::web
