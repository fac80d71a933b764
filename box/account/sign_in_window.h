#pragma once
// The sign-in window JXlogin: account, password and captcha, the remember
// and stay-signed-in boxes, the sign-in button and the site's registration
// and password-reset links. Modal over the main window.
//
// The requests (captcha, sign-in, user page) run on a worker thread so the
// window keeps drawing; while a sign-in runs, further sign-in presses and the
// close button are ignored, and a captcha that arrives after a newer one was
// asked for is dropped.
#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "box/account/sign_in_logic.h"
#include "widgets/workers.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace jx {
class PictureButton;
}

namespace jx::box::account {

class PasswordVault;

struct SignInWindowServices {
    AccountSite site;
    AccountState* state = nullptr;  // set to signed in on success
    PasswordVault* vault = nullptr;
    std::function<void(const std::string& url)> open_url;
    // site base address + path
    std::function<std::string(const std::string& path)> site_url;
    // Where the site requests run; null: workers of the window's own.
    Workers* workers = nullptr;
};

class SignInWindow : public QDialog {
    Q_OBJECT
public:
    explicit SignInWindow(SignInWindowServices services, QWidget* parent = nullptr);
    ~SignInWindow() override;

    // The sign-in button (or Enter in one of the three fields).
    void sign_in();
    // Loads a new captcha picture.
    void load_captcha();
    bool busy() const { return busy_; }

    // Counts of loaded captcha pictures (tests wait on it).
    int captchas_loaded() const { return captchas_loaded_; }

signals:
    void captchaLoaded();
    void signInFinished();

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void remember_clicked();
    void stay_clicked();
    void finish_attempt(const SignInAttempt& attempt);
    void show_warning(int kind, const std::string& text);
    void set_busy(bool busy);

    SignInWindowServices services_;
    std::unique_ptr<Workers> own_workers_;
    Workers* workers_ = nullptr;

    QLabel* title_ = nullptr;
    QLineEdit* account_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* captcha_ = nullptr;
    QLabel* captcha_picture_ = nullptr;
    QLabel* captcha_refresh_ = nullptr;
    QCheckBox* remember_ = nullptr;
    QLabel* remember_label_ = nullptr;
    QCheckBox* stay_ = nullptr;
    QLabel* stay_label_ = nullptr;
    PictureButton* sign_in_button_ = nullptr;
    QLabel* signing_in_ = nullptr;
    QLabel* register_ = nullptr;
    QLabel* forgot_ = nullptr;
    PictureButton* close_ = nullptr;

    bool busy_ = false;
    int captcha_request_ = 0;
    int captchas_loaded_ = 0;
};

// Calls `fn` when the left mouse button is released over `w` (labels that
// act as links).
void on_click(QWidget* w, std::function<void()> fn);

}  // namespace jx::box::account
