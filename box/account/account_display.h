#pragma once
// The account area of the main window: the header's sign-in labels
// ("[登录]", "[注册]", the account name, "[注销]") and the name under the
// avatar, the sign-in window they open, the sign-in check of the start-up
// and the sign-out. The frame hands over its labels; this object alone shows,
// hides, moves and fills them.
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "box/account/account_state.h"
#include "box/account/sign_in_logic.h"
#include "widgets/workers.h"

class QLabel;
class QWidget;

namespace jx::box::account {

class PasswordVault;
class SignInWindow;

struct DisplayLabels {
    QLabel* account = nullptr;        // 透明标签_账号
    QLabel* sign_in = nullptr;        // 透明标签_登录
    QLabel* sign_out = nullptr;       // 透明标签_注销
    QLabel* register_link = nullptr;  // 透明标签_注册
    QLabel* user_name = nullptr;      // 透明标签_用户名
};

struct AccountServices {
    AccountSite site;
    // Opens an address in the player's browser (http and https only by default).
    std::function<void(const std::string& url)> open_url;
    // Site base address + path (default: site::site_url).
    std::function<std::string(const std::string& path)> site_url;
    // Reloads the page the catalogue view shows (after the sign-in window
    // closes and after a sign-out). Default: nothing.
    std::function<void()> reload_catalogue;
    // The plug-in updates' trigger after a sign-in: called at the end of each
    // refresh of the display while signed in, on the thread that refreshed.
    // Default: nothing.
    std::function<void()> after_signed_in_refresh;
    // The vault of the remembered password (default: the keyring, its calls
    // on the workers, or the key file).
    std::function<std::unique_ptr<PasswordVault>()> make_vault;
    // Where the site requests run (the sign-out, the sign-in window's);
    // null: workers of the display's own.
    Workers* workers = nullptr;
};

class AccountDisplay : public QObject {
    Q_OBJECT
public:
    // `window` owns this object and is the sign-in window's parent.
    AccountDisplay(AccountState& state, DisplayLabels labels, QWidget* window, AccountServices services = {});
    ~AccountDisplay() override;

    // Any thread: asks the site who is signed in and keeps it (start-up).
    std::string sign_in_check();
    // Any thread: sets the labels from the signed-in state (on the window's
    // thread), then the trigger after a sign-in when signed in.
    void refresh_sign_in_display();
    bool is_signed_in() const { return state_.signed_in(); }

    // GUI thread: the sign-in window, modal over the main window; when it
    // closes, the display is refreshed and the catalogue reloaded. A second
    // call while it is open brings it to the front.
    void open_sign_in();
    // GUI thread: "[注销]". The site is told on a worker thread; then the
    // state, the display and the catalogue follow.
    void sign_out();

    // The open sign-in window, or null.
    SignInWindow* sign_in_window() const;
    // The plug-in updates join here once they exist (before the start-up runs).
    void set_after_signed_in_refresh(std::function<void()> trigger) {
        services_.after_signed_in_refresh = std::move(trigger);
    }
    AccountState& state() { return state_; }

signals:
    void signInWindowClosed();
    void signedOut();

private:
    void apply(const std::string& account_name, const SignedIn& now);
    void open_url_path(const char* path);

    AccountState& state_;
    DisplayLabels labels_;
    QPointer<QWidget> window_;
    AccountServices services_;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;
    QPointer<QObject> self_;  // made on the GUI thread, for posts from any thread
    QPointer<SignInWindow> dialog_;
    std::unique_ptr<PasswordVault> vault_;
    bool signing_out_ = false;
};

}  // namespace jx::box::account
