/*
 * Registers the account routes on the site's HTTP server: a captcha tied to a session cookie,
 * sign-in that checks it and issues a login cookie, sign-out, and the member page. Captchas, users
 * and logins live in maps shared by all request threads, and the handlers reach them under mutex_.
 * The captcha must be fetched before signing in, so the session has an expected answer.
 */
#include <algorithm>
#include <regex>

#include "common/site_paths.h"
#include "common/text/codepage.h"
#include "pictures.h"
#include "site.h"
#include "site_util.h"

namespace demosite {

namespace paths = jx::site_paths;
using httplib::Request;
using httplib::Response;

// The captcha, the sign-in form, sign-out and registration, and the user page.
void Site::account_routes() {
    server_.Get(paths::kCaptcha, [this](const Request& req, Response& res) {
        std::string sid = cookie_value(req, kSessionCookie);
        std::string text;
        {
            std::lock_guard lock(mutex_);
            // A session cookie that is missing or not 32 characters long is replaced with a fresh
            // token and sent back, so the captcha is stored under an id the browser will return.
            if (sid.empty() || sid.size() != 32) {
                sid = new_token();
                res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + sid + "; path=/");
            }
            text = new_captcha_text();
            // Only the newest captcha of a session counts, since fetching the picture again
            // replaces the answer.
            captchas_[sid] = text;
        }
        res.set_header("Cache-Control", "no-cache");
        // Drawing happens after the lock is released, because the mutex guards only the maps.
        res.set_content(captcha_png(text), "image/png");
    });
    server_.Post(paths::kSignInForm, [this](const Request& req, Response& res) {
        auto form = parse_form(req.body);
        auto answer = [&](const std::string& text) {
            res.set_content(gbk_page("提示信息", "<p>" + text + "</p>"), kGbkHtml);
        };
        // Only a form with fmdo and dopost both set to "login" counts as a sign-in attempt.
        if (form["fmdo"] != "login" || form["dopost"] != "login") {
            answer("未知操作。");
            return;
        }
        const std::string sid = cookie_value(req, kSessionCookie);
        // Form values arrive in GBK and are converted before they are compared with the UTF-8 user
        // records.
        const std::string account = jx::gbk_to_utf8(form["userid"]);
        const std::string& code = form["vdcode"];
        // The lock is held to the end of the handler, so the captcha check, the user lookup and
        // the new login happen together.
        std::lock_guard lock(mutex_);
        std::string expected;
        if (auto it = captchas_.find(sid); it != captchas_.end()) {
            expected = it->second;
            captchas_.erase(it);  // a captcha answers one attempt
        }
        // The comparison ignores case: "ab3k" matches "AB3K".
        auto same = [](std::string a, std::string b) {
            std::transform(a.begin(), a.end(), a.begin(), ::toupper);
            std::transform(b.begin(), b.end(), b.begin(), ::toupper);
            return a == b;
        };
        // The checks run in order (captcha, empty password, unknown account, locked account, wrong
        // password), and the first failure is the answer. A session with no stored captcha always
        // fails here.
        if (expected.empty() || code.empty() || !same(code, expected)) return answer("验证码错误！请返回重新输入。");
        if (form["pwd"].empty()) return answer("密码不能为空！");
        auto user = users_.find(account);
        if (user == users_.end()) return answer("用户名不存在！");
        if (user->second.locked) return answer("您的帐号已被锁定，如有疑问请联系管理员。");
        if (jx::gbk_to_utf8(form["pwd"]) != user->second.password) return answer("密码错误，请重新输入！");
        const std::string token = new_token();
        logins_[token] = account;
        std::string cookie = std::string(kLoginCookie) + "=" + token + "; path=/; HttpOnly";
        // A keeptime above 0 makes the cookie persistent for that many seconds, so 86400 keeps it
        // a day. Zero, negative or unparsable values leave a session cookie.
        const long keep = std::atol(form["keeptime"].c_str());
        if (keep > 0)
            cookie += "; Max-Age=" + std::to_string(keep) + "; expires=" + http_date(std::time(nullptr) + keep);
        res.set_header("Set-Cookie", cookie);
        answer("成功登录，正在转向会员中心...");
    });
    server_.Get(paths::kSignInForm, [this](const Request& req, Response& res) {
        const std::string fmdo = req.get_param_value("fmdo");
        const std::string dopost = req.get_param_value("dopost");
        if (fmdo == "login" && dopost == "exit") {
            const std::string token = cookie_value(req, kLoginCookie);
            {
                std::lock_guard lock(mutex_);
                // Erasing an unknown or empty token does nothing, so signing out twice is
                // harmless.
                logins_.erase(token);
            }
            // Max-Age=0 together with an expiry in the past makes the browser drop the login
            // cookie.
            res.set_header("Set-Cookie", std::string(kLoginCookie) +
                                             "=; path=/; Max-Age=0; expires=Thu, 01 Jan 1970 00:00:00 GMT");
            res.set_content(gbk_page("提示信息", "<p>已退出登录。</p>"), kGbkHtml);
            return;
        }
        if (fmdo == "user" && dopost == "regnew") {
            res.set_content(gbk_page("注册新用户", "<h2>注册新用户</h2><p>演示站点不开放注册。</p>"), kGbkHtml);
            return;
        }
        res.set_content(gbk_page("提示信息", "<p>未知操作。</p>"), kGbkHtml);
    });
    server_.Get(paths::kPasswordReset, [](const Request&, Response& res) {
        res.set_content(gbk_page("找回密码", "<h2>找回密码</h2><p>请联系管理员。</p>"), kGbkHtml);
    });
    // The member page is served under two paths. When user_of finds no account, it shows the login
    // form, which posts to the sign-in route and loads the captcha.
    auto user_page = [this](const Request& req, Response& res) {
        const std::string account = user_of(req);
        if (account.empty()) {
            res.set_content(gbk_page("会员登录", "<h2>会员登录</h2><form method=\"post\" action=\"/user/index_do.php\">"
                                                 "<input type=\"hidden\" name=\"fmdo\" value=\"login\">"
                                                 "<input type=\"hidden\" name=\"dopost\" value=\"login\">"
                                                 "用户名 <input name=\"userid\"> 密码 <input name=\"pwd\" "
                                                 "type=\"password\"> 验证码 <input name=\"vdcode\"> "
                                                 "<img src=\"/include/vdimgck.php\"> <input type=\"submit\" "
                                                 "value=\"登录\"></form>"),
                            kGbkHtml);
            return;
        }
        std::string display;
        {
            std::lock_guard lock(mutex_);
            display = users_.at(account).display;
        }
        // The display name is HTML-escaped both in the data-usr attribute and in the visible text.
        res.set_content(gbk_page("会员中心", "<h2>会员中心</h2><p><span class=\"loginuser\" id=\"islogin\" data-usr=\"" +
                                                 html_escape(display) + "\">" + html_escape(display) +
                                                 "</span>，欢迎回来。</p><p><a href=\"" + html_escape(paths::kSignOut) +
                                                 "\">退出</a></p>"),
                        kGbkHtml);
    };
    server_.Get(paths::kUserIndex, user_page);
    server_.Get(paths::kUserPage, user_page);
}

}  // namespace demosite
