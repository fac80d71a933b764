#pragma once
// The site's account pages as the box uses them: the captcha, the sign-in
// form, the user page that tells who is signed in, and the sign-out. Every
// request goes through http_request and so through the shared cookie store:
// the captcha's session cookie rides into the sign-in, and the sign-in cookie
// is seen by the web views too.
//
// Texts here are UTF-8; the form body and the site's pages are GBK.
#include <string>
#include <string_view>

#include "common/site_paths.h"

namespace jx::site {

// Paths of the account pages below the site base address.
inline constexpr const char* kSignInFormPath = site_paths::kSignInForm;
inline constexpr const char* kCaptchaPath = site_paths::kCaptcha;
inline constexpr const char* kUserIndexPath = site_paths::kUserIndex;
inline constexpr const char* kSignOutPath = site_paths::kSignOut;
inline constexpr const char* kRegistrationPath = site_paths::kRegistration;
inline constexpr const char* kPasswordResetPath = site_paths::kPasswordReset;
inline constexpr const char* kUserPagePath = site_paths::kUserPage;

// The sign-in form body. Account, password and captcha are trimmed of spaces
// at both ends, turned into GBK and percent-encoded byte by byte (letters,
// digits and "-._~" stay), so "&", "+", "=" and Chinese text arrive intact.
std::string sign_in_form_body(std::string_view account, std::string_view password, std::string_view captcha);

// What an answer page of the sign-in form means. The site's phrases are
// tested in this order; the first one found decides.
enum class SignInOutcome {
    WrongCaptcha,   // "验证码错误"
    EmptyPassword,  // "密码不能为空"
    Locked,         // "帐号已被封停" or "帐号已被锁定"
    UnknownUser,    // "用户名不存在"
    WrongPassword,  // "密码错误"
    Success,        // "成功"
    Failed,         // none of them (also an empty answer: the site was not reached)
};
// `answer` is the page as the site sent it (GBK).
SignInOutcome classify_sign_in_answer(std::string_view answer);

// The display name on a user page (GBK), as UTF-8: the text that starts 47
// bytes after the first byte of `<span class="loginuser" id="islogin"` and
// ends before the next `">`. Empty when the marker or the end is missing.
std::string signed_in_name_from_page(std::string_view page);

// Requests. Each blocks the calling thread for one request.
// The captcha picture's bytes (empty when the site was not reached).
std::string fetch_captcha();
// Posts the form body; gives the answer page (GBK; empty when not reached).
std::string post_sign_in(const std::string& body);
// The user page, then signed_in_name_from_page(): who the site says is signed
// in, "" when nobody (or the site was not reached).
std::string fetch_signed_in_name();
// Ends the sign-in at the site; the answer is not looked at.
void request_sign_out();

}  // namespace jx::site
