/*
 * Builds the sign-in form body, reads the site's GBK answer pages, and makes the account requests
 * through http_request. Text crosses between UTF-8 and GBK here: phrases and fields go out as GBK,
 * and the names read from pages come back as UTF-8.
 */
#include "site/sign_in.h"

#include "site/http_client.h"
#include "common/text/codepage.h"

namespace jx::site {

namespace {

// Only the space character is trimmed; tabs and line breaks stay and are percent-encoded with the
// rest.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

std::string form_value(std::string_view utf8) { return url_encode(utf8_to_gbk(trim_spaces(utf8))); }

bool has(std::string_view text, const char* utf8_phrase) {
    // The site's pages are GBK; the phrases are compared as GBK bytes.
    return text.find(utf8_to_gbk(utf8_phrase)) != std::string_view::npos;
}

}  // namespace

std::string sign_in_form_body(std::string_view account, std::string_view password, std::string_view captcha) {
    return "fmdo=login&dopost=login&gourl=&userid=" + form_value(account) + "&pwd=" + form_value(password) +
           "&vdcode=" + form_value(captcha) + "&keeptime=604800";
}

// The order decides mixed pages. "成功" is tested last, so a page that also names an error is
// classed by that error. "用户名不存在" comes before "密码错误", so a page with both gives UnknownUser.
SignInOutcome classify_sign_in_answer(std::string_view answer) {
    if (has(answer, "验证码错误")) return SignInOutcome::WrongCaptcha;
    if (has(answer, "密码不能为空")) return SignInOutcome::EmptyPassword;
    if (has(answer, "帐号已被封停") || has(answer, "帐号已被锁定")) return SignInOutcome::Locked;
    if (has(answer, "用户名不存在")) return SignInOutcome::UnknownUser;
    if (has(answer, "密码错误")) return SignInOutcome::WrongPassword;
    if (has(answer, "成功")) return SignInOutcome::Success;
    return SignInOutcome::Failed;
}

std::string signed_in_name_from_page(std::string_view page) {
    constexpr std::string_view kMarker = "<span class=\"loginuser\" id=\"islogin\"";
    constexpr std::size_t kNameOffset = 47;  // the marker and the 11 bytes after it
    const std::size_t at = page.find(kMarker);
    // This rejects a page that ends before the 47-byte skip. For example, the marker followed by
    // "12345678901Tarvel\">" gives "Tarvel", and "\">" right after the skip gives "".
    if (at == std::string_view::npos || at + kNameOffset > page.size()) return {};
    const std::string_view rest = page.substr(at + kNameOffset);
    const std::size_t end = rest.find("\">");
    if (end == std::string_view::npos) return {};
    return gbk_to_utf8(rest.substr(0, end));
}

std::string fetch_captcha() { return http_request(site_url(kCaptchaPath)); }

std::string post_sign_in(const std::string& body) {
    HttpOptions o;
    // Method 1 is POST; every other option keeps its default.
    o.method = 1;
    o.body_text = body;
    return http_request(site_url(kSignInFormPath), o);
}

std::string fetch_signed_in_name() { return signed_in_name_from_page(http_request(site_url(kUserIndexPath))); }

void request_sign_out() { http_request(site_url(kSignOutPath)); }

}  // namespace jx::site
