#include "box/account/account_display.h"

#include <QDesktopServices>
#include <QLabel>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include "box/account/password_vault.h"
#include "box/account/sign_in_window.h"
#include "site/http_client.h"
#include "common/settings/settings_keys.h"

namespace jx::box::account {

namespace {

constexpr int kSignedOutLeft = 142;
constexpr int kSignedInLeft = 238;

void open_in_browser(const std::string& url) {
    const QUrl u(QString::fromStdString(url));
    const QString scheme = u.scheme().toLower();
    if (u.isValid() && (scheme == "http" || scheme == "https")) QDesktopServices::openUrl(u);
}

void move_left(QLabel* l, int left) {
    if (l) l->move(left, l->y());
}

}  // namespace

AccountDisplay::AccountDisplay(AccountState& state, DisplayLabels labels, QWidget* window, AccountServices services)
    : QObject(window),
      state_(state),
      labels_(labels),
      window_(window),
      services_(std::move(services)),
      workers_(services_.workers),
      self_(this) {
    if (!workers_) {
        own_workers_ = std::make_unique<Workers>();
        workers_ = own_workers_.get();
    }
    if (!services_.open_url) services_.open_url = open_in_browser;
    if (!services_.site_url) services_.site_url = [](const std::string& path) { return site::site_url(path); };
    // The keyring's calls run on the workers, which the box's end waits for.
    if (!services_.make_vault)
        services_.make_vault = [workers = workers_] {
            return std::make_unique<PasswordVault>(
                [workers](std::function<void()> job) { return workers->run(std::move(job)); });
        };

    // Names come from the site and the settings: shown as written, never as markup.
    for (QLabel* l : {labels_.account, labels_.user_name})
        if (l) l->setTextFormat(Qt::PlainText);
    if (labels_.sign_in) on_click(labels_.sign_in, [this] { open_sign_in(); });
    if (labels_.sign_out) on_click(labels_.sign_out, [this] { sign_out(); });
    if (labels_.register_link) on_click(labels_.register_link, [this] { open_url_path(site::kRegistrationPath); });
    for (QLabel* l : {labels_.user_name, labels_.account}) {
        if (!l) continue;
        l->setCursor(Qt::PointingHandCursor);
        on_click(l, [this] { open_url_path(site::kUserPagePath); });
    }
}

AccountDisplay::~AccountDisplay() = default;

std::string AccountDisplay::sign_in_check() { return account::sign_in_check(services_.site, state_); }

void AccountDisplay::refresh_sign_in_display() {
    const std::string account_name = read(keys::kAccount);
    const SignedIn now = state_.get();
    if (QThread::currentThread() == thread()) apply(account_name, now);
    else Workers::post(self_, [this, account_name, now] { apply(account_name, now); });
    if (now.signed_in && services_.after_signed_in_refresh) services_.after_signed_in_refresh();
}

void AccountDisplay::apply(const std::string& account_name, const SignedIn& now) {
    if (!now.signed_in) {
        if (labels_.sign_in) labels_.sign_in->show();
        if (labels_.register_link) labels_.register_link->show();
        if (labels_.account) labels_.account->hide();
        if (labels_.sign_out) labels_.sign_out->hide();
        if (labels_.user_name) labels_.user_name->setText(QStringLiteral("欢迎使用Tarvel盒子！"));
        move_left(labels_.sign_out, kSignedOutLeft);
        move_left(labels_.sign_in, kSignedOutLeft);
        return;
    }
    if (labels_.sign_in) labels_.sign_in->hide();
    if (labels_.register_link) labels_.register_link->hide();
    if (labels_.account) {
        labels_.account->setText(QString::fromStdString(account_name));
        labels_.account->show();
    }
    if (labels_.sign_out) labels_.sign_out->show();
    if (labels_.user_name) labels_.user_name->setText(QString::fromStdString(now.name));
    move_left(labels_.sign_out, kSignedInLeft);
    move_left(labels_.sign_in, kSignedInLeft);
}

void AccountDisplay::open_sign_in() {
    if (dialog_) {
        dialog_->raise();
        dialog_->activateWindow();
        return;
    }
    if (!vault_) vault_ = services_.make_vault();
    SignInWindowServices s;
    s.site = services_.site;
    s.state = &state_;
    s.vault = vault_.get();
    s.open_url = services_.open_url;
    s.site_url = services_.site_url;
    s.workers = workers_;
    auto* dialog = new SignInWindow(std::move(s), window_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    connect(dialog, &QDialog::finished, this, [this] {
        refresh_sign_in_display();
        if (services_.reload_catalogue) services_.reload_catalogue();
        emit signInWindowClosed();
    });
    if (window_) {
        // Centred over the main window.
        const QPoint centre = window_->geometry().center();
        dialog->move(centre.x() - dialog->width() / 2, centre.y() - dialog->height() / 2);
    }
    dialog->open();
}

void AccountDisplay::sign_out() {
    if (signing_out_) return;
    signing_out_ = true;
    auto request = services_.site.request_sign_out;
    workers_->run<bool>(
        this,
        [request] {
            // The answer is not looked at: a sign-out that does not reach the
            // site still ends the box's signed-in state.
            if (request) request();
            return true;
        },
        [this](bool) {
            state_.set_signed_out();
            if (labels_.account) labels_.account->setText(QString());
            refresh_sign_in_display();
            if (services_.reload_catalogue) services_.reload_catalogue();
            signing_out_ = false;
            emit signedOut();
        });
}

SignInWindow* AccountDisplay::sign_in_window() const { return dialog_.data(); }

void AccountDisplay::open_url_path(const char* path) { services_.open_url(services_.site_url(path)); }

}  // namespace jx::box::account
