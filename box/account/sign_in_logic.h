#pragma once
// What the sign-in window does, without its widgets: the remembered account
// and the two choices in the settings file, the field checks, what each
// answer of the site leads to, the sign-in check and the sign-out. The
// window (sign_in_window.h) and the signed-in display (account_display.h)
// are thin on top of it.
#include <functional>
#include <string>

#include "box/account/account_state.h"
#include "site/sign_in.h"

namespace jx::box::account {

class PasswordVault;

// The account pages of the site; tests put in their own (to count requests).
struct AccountSite {
    std::function<std::string()> fetch_captcha = site::fetch_captcha;
    std::function<std::string(const std::string& body)> post_sign_in = site::post_sign_in;
    std::function<std::string()> fetch_signed_in_name = site::fetch_signed_in_name;
    std::function<void()> request_sign_out = site::request_sign_out;
};

// ---- Settings: [用户] 用户名, 密码, 记住密码, 自动登录 ----------------------------

// What the sign-in window shows when it opens.
struct RememberedForm {
    bool remember = true;
    bool stay_signed_in = true;
    std::string account;
    std::string password;
};
// 记住密码 "真" fills account and the deciphered password; any other value
// (but empty) clears the box and leaves both fields empty; empty ticks it
// with empty fields. 自动登录 ticks its box when empty or "真".
RememberedForm load_remembered_form(PasswordVault& vault);

// The remember box was clicked (or the sign-in saves it): 记住密码, 密码
// (enciphered, or empty when not ticked) and 用户名.
void save_remember_choice(bool remember, const std::string& account, const std::string& password,
                          PasswordVault& vault);
// The stay-signed-in box was clicked (or the sign-in saves it): 自动登录.
void save_stay_choice(bool stay_signed_in);

// ---- Sign-in ---------------------------------------------------------------------

enum class MissingField { None, Account, Password, Captcha };
// The first empty field, in the order account, password, captcha.
MissingField first_missing_field(const std::string& account, const std::string& password,
                                 const std::string& captcha);
// "帐号不能为空！", "密码不能为空！", "验证码不能为空！" ("" for None).
const char* missing_field_message(MissingField field);

// What follows an answer of the site.
struct AnswerStep {
    enum class Then { ReloadCaptcha, CloseWindow, SignedIn };
    std::string message;  // "" when none is shown
    int icon = 0;         // message box kind
    Then then = Then::ReloadCaptcha;
};
AnswerStep step_for(site::SignInOutcome outcome);

// Posts the form and reads the answer; on success also asks the user page
// for the display name. Blocks for the requests (call it off the window's
// thread). Changes no state.
struct SignInAttempt {
    site::SignInOutcome outcome = site::SignInOutcome::Failed;
    std::string name;  // the display name, on success
};
SignInAttempt attempt_sign_in(const AccountSite& site, const std::string& account, const std::string& password,
                              const std::string& captcha);

// The sign-in check: asks the site who is signed in and keeps the answer in
// `state` unless the player signed in or out meanwhile. Gives the name the
// state holds afterwards ("" when signed out).
std::string sign_in_check(const AccountSite& site, AccountState& state);

}  // namespace jx::box::account
