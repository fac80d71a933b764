#include "box/account/sign_in_logic.h"

#include "box/account/password_vault.h"
#include "common/settings/settings_keys.h"
#include "common/ui/message_box.h"

namespace jx::box::account {

RememberedForm load_remembered_form(PasswordVault& vault) {
    RememberedForm form;
    switch (read_flag(keys::kRememberPassword)) {
    case Flag::Empty:
        form.remember = true;
        break;
    case Flag::True:
        form.remember = true;
        form.account = read(keys::kAccount);
        form.password = vault.decipher(read(keys::kPassword));
        break;
    default:
        form.remember = false;
    }
    const Flag stay = read_flag(keys::kStaySignedIn);
    form.stay_signed_in = stay == Flag::Empty || stay == Flag::True;
    return form;
}

void save_remember_choice(bool remember, const std::string& account, const std::string& password,
                          PasswordVault& vault) {
    write(keys::kRememberPassword, remember);
    write(keys::kPassword, remember ? vault.encipher(password) : std::string());
    write(keys::kAccount, account);
}

void save_stay_choice(bool stay_signed_in) { write(keys::kStaySignedIn, stay_signed_in); }

MissingField first_missing_field(const std::string& account, const std::string& password,
                                 const std::string& captcha) {
    if (account.empty()) return MissingField::Account;
    if (password.empty()) return MissingField::Password;
    if (captcha.empty()) return MissingField::Captcha;
    return MissingField::None;
}

const char* missing_field_message(MissingField field) {
    switch (field) {
    case MissingField::Account: return "帐号不能为空！";
    case MissingField::Password: return "密码不能为空！";
    case MissingField::Captcha: return "验证码不能为空！";
    case MissingField::None: break;
    }
    return "";
}

AnswerStep step_for(site::SignInOutcome outcome) {
    using O = site::SignInOutcome;
    using T = AnswerStep::Then;
    switch (outcome) {
    case O::WrongCaptcha: return {"验证码错误！", msg::kWarning, T::ReloadCaptcha};
    case O::EmptyPassword: return {"密码不能为空！", msg::kWarning, T::ReloadCaptcha};
    case O::Locked: return {"您的帐号已被锁定！如有疑问请联系管理员！", msg::kInformation, T::CloseWindow};
    case O::UnknownUser: return {"用户名不存在！", msg::kInformation, T::ReloadCaptcha};
    case O::WrongPassword: return {"密码错误！", msg::kWarning, T::ReloadCaptcha};
    case O::Success: return {"", 0, T::SignedIn};
    case O::Failed: break;
    }
    return {"登录失败，请重试！", msg::kWarning, T::ReloadCaptcha};
}

SignInAttempt attempt_sign_in(const AccountSite& site, const std::string& account, const std::string& password,
                              const std::string& captcha) {
    SignInAttempt attempt;
    const std::string answer = site.post_sign_in(site::sign_in_form_body(account, password, captcha));
    attempt.outcome = site::classify_sign_in_answer(answer);
    if (attempt.outcome == site::SignInOutcome::Success) attempt.name = site.fetch_signed_in_name();
    return attempt;
}

std::string sign_in_check(const AccountSite& site, AccountState& state) {
    const auto ticket = state.begin_check();
    state.commit_check(ticket, site.fetch_signed_in_name());
    const SignedIn now = state.get();
    return now.signed_in ? now.name : std::string();
}

}  // namespace jx::box::account
