#include "site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "common/text/codepage.h"
#include "pictures.h"

namespace demosite {

namespace {

constexpr const char* kGbkHtml = "text/html; charset=gbk";
constexpr const char* kGbkText = "text/plain; charset=gbk";
constexpr const char* kAbsent = "\x01";
constexpr const char* kSessionCookie = "jx_session";
constexpr const char* kLoginCookie = "jx_login";
constexpr const char* kUpdateKeyPhrase = "tarvel demo update key";
constexpr const char* kOtherKeyPhrase = "some other update key";
// The release that the update archive holds until a test names another.
constexpr const char* kUpdateReleaseVersion = "2.9.0.0";

std::string cookie_value(const httplib::Request& req, const std::string& name) {
    for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        size_t start = 0;
        while (start < header.size()) {
            size_t end = header.find(';', start);
            if (end == std::string::npos) end = header.size();
            std::string item = header.substr(start, end - start);
            item.erase(0, item.find_first_not_of(' '));
            auto eq = item.find('=');
            if (eq != std::string::npos && item.substr(0, eq) == name) return item.substr(eq + 1);
            start = end + 1;
        }
    }
    return {};
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded body: values keep their bytes (GBK).
std::map<std::string, std::string> parse_form(const std::string& body) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string item = body.substr(start, end - start);
        auto eq = item.find('=');
        std::string key = item.substr(0, eq);
        std::string raw = eq == std::string::npos ? std::string() : item.substr(eq + 1);
        std::string value;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                value += ' ';
            } else if (raw[i] == '%' && i + 2 < raw.size() + 0 && hex_digit(raw[i + 1]) >= 0 &&
                       hex_digit(raw[i + 2]) >= 0) {
                value += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
                i += 2;
            } else {
                value += raw[i];
            }
        }
        if (!key.empty()) out[key] = value;
        if (end == body.size()) break;
        start = end + 1;
    }
    return out;
}

std::string http_date(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
}


std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

bool loopback(const httplib::Request& req) { return req.remote_addr == "127.0.0.1"; }

// Ends the connection of `req` without an answer: finds the socket by its
// two ports and shuts it down; the server then gives up on the response.
void drop_connection(const httplib::Request& req) {
    for (int fd = 0; fd < 65536; ++fd) {
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) {
            if (errno == EBADF && fd > 4096) break;
            continue;
        }
        if (local.sin_family != AF_INET || ntohs(local.sin_port) != req.local_port) continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (ntohs(peer.sin_port) != req.remote_port) continue;
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
}

}  // namespace

Site::Site(Options options) : opt_(std::move(options)), rng_(std::random_device{}()) {
    users_["tarvel"] = {"tank123", "Tarvel坦克手", false};
    users_["locked"] = {"tank123", "被锁定的玩家", true};
    users_["special"] = {"p&ss+w0rd 1", "特殊密码玩家", false};
    users_["cnpass"] = {"坦克&tank+1", "中文密码玩家", false};
    users_["坦克兵"] = {"tank123", "坦克兵一号", false};
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
}

int Site::bind() {
    if (opt_.port != 0) port_ = server_.bind_to_port("127.0.0.1", opt_.port) ? opt_.port : -1;
    else port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return -1;
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    {
        std::lock_guard lock(mutex_);
        plugins_ = load_plugins(opt_.fixtures);
        for (const Plugin& p : plugins_) packages_[p.aid] = std::make_shared<std::string>(build_package(p, base_));
        effect_archive_ = std::make_shared<std::string>(build_effect_archive(opt_.fixtures));
        avatar_ = std::make_shared<std::string>(avatar_png());
        if (!opt_.update_dir.empty()) {
            update_entries_ = entries_of_folder(opt_.update_dir);
        } else {
            update_entries_.push_back({"update-notes.txt",
                                       "Tarvel盒子 演示更新\r\nThis archive was built by the demo site.\r\n", true});
        }
        reset_locked();
    }
    routes();
    return port_;
}

void Site::serve() { server_.listen_after_bind(); }

void Site::stop() { server_.stop(); }

void Site::reset_locked() {
    box_version_ = opt_.box_version;
    wotbbh_ = "1.24.0.0";
    wotasia_mode_ = "value";
    wotasia_ = "1.24.0.1";
    config_.clear();
    config_["img"] = base_ + "/wothome/images/avatar.png|" + base_ + "/";
    config_["HomeAd"] = "Tarvel玩家群：123456|" + base_ + "/help/";
    config_["TopAd"] = "新版上线|" + base_ + "/wothome/html/help/";
    config_["wotpl"] = base_ + "/privilege/";
    fails_.clear();
    extra_links_.clear();
    throttle_bps_ = 0;
    update_mode_ = "good";
    update_version_ = kUpdateReleaseVersion;
    rebuild_update_locked();
}

void Site::rebuild_update_locked() {
    std::string zip = build_zip(update_entries_);
    const SigningKey demo = key_from_phrase(kUpdateKeyPhrase);
    std::string sig;
    if (update_mode_ == "tampered") {
        sig = update_signature_file(zip, update_version_, demo);
        zip[zip.size() / 2] = static_cast<char>(zip[zip.size() / 2] ^ 0x5a);
    } else if (update_mode_ == "nosig") {
    } else if (update_mode_ == "wrongkey") {
        sig = update_signature_file(zip, update_version_, key_from_phrase(kOtherKeyPhrase));
    } else if (update_mode_ == "bare") {
        // A bare signature of the archive's bytes, which names no release.
        sig = sign_detached(zip, demo);
    } else if (update_mode_ == "damaged") {
        zip.resize(zip.size() / 2);
        sig = update_signature_file(zip, update_version_, demo);
    } else {
        sig = update_signature_file(zip, update_version_, demo);
    }
    if (sig.empty()) update_sig_.reset();
    else update_sig_ = std::make_shared<std::string>(std::move(sig));
    update_zip_ = std::make_shared<std::string>(std::move(zip));
}

std::string Site::version_xml_locked() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<version>\r\n";
    x += "\t<jxbbh>" + html_escape(box_version_) + "</jxbbh>\r\n";
    x += "\t<jxnew>修复了\"下载\"问题 and more: 更稳定的插件更新</jxnew>\r\n";
    x += "\t<update>" + base_ + "/update/JX_box_update.zip</update>\r\n";
    x += "\t<wotbbh>" + html_escape(wotbbh_) + "</wotbbh>\r\n";
    if (wotasia_mode_ == "value") x += "\t<wotasia>" + html_escape(wotasia_) + "</wotasia>\r\n";
    else if (wotasia_mode_ == "empty") x += "\t<wotasia></wotasia>\r\n";
    x += "</version>\r\n";
    return x;
}

std::string Site::config_xml_locked() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n";
    for (const char* tag : {"img", "HomeAd", "TopAd", "wotpl"}) {
        auto it = config_.find(tag);
        if (it == config_.end() || it->second == kAbsent) continue;
        x += std::string("\t<") + tag + ">" + it->second + "</" + tag + ">\r\n";
    }
    x += "</config>\r\n";
    return x;
}

std::string Site::user_of(const httplib::Request& req) const {
    const std::string token = cookie_value(req, kLoginCookie);
    if (token.empty()) return {};
    std::lock_guard lock(mutex_);
    auto it = logins_.find(token);
    return it == logins_.end() ? std::string() : it->second;
}

std::string Site::new_token() {
    static const char* kHex = "0123456789abcdef";
    std::string t;
    for (int i = 0; i < 32; ++i) t += kHex[rng_() % 16];
    return t;
}

std::string Site::new_captcha_text() {
    static const char* kChars = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string t;
    for (int i = 0; i < 4; ++i) t += kChars[rng_() % 32];
    return t;
}

void Site::serve_bytes(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes,
                       const std::string& type) {
    long long bps = 0;
    long long cut = -1;
    {
        std::lock_guard lock(mutex_);
        bps = throttle_bps_;
        auto it = fails_.find(req.path);
        if (it != fails_.end() && it->second.cut_after >= 0 && req.method != "HEAD" &&
            !(it->second.cut_whole_only && req.has_header("Range"))) {
            cut = it->second.cut_after;
            if (!it->second.cut_always) it->second.cut_after = -1;  // one-shot
        }
    }
    res.set_content_provider(
        bytes->size(), type, [bytes, bps, cut](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t chunk = bps > 0 ? static_cast<size_t>(std::clamp<long long>(bps / 20, 1, 64 * 1024)) : 256 * 1024;
            size_t n = std::min(chunk, length);
            if (cut >= 0) {
                if (offset >= static_cast<size_t>(cut)) return false;  // the connection breaks here
                n = std::min(n, static_cast<size_t>(cut) - offset);
            }
            if (!sink.write(bytes->data() + offset, n)) return false;
            if (bps > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / bps));
            return true;
        });
}

void Site::serve_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file) {
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (!*in || ec) {
        res.status = 404;
        return;
    }
    long long bps = 0;
    {
        std::lock_guard lock(mutex_);
        bps = throttle_bps_;
    }
    auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
    res.set_content_provider(
        static_cast<size_t>(size), "application/octet-stream",
        [in, buffer, bps](size_t offset, size_t length, httplib::DataSink& sink) {
            size_t chunk = bps > 0 ? static_cast<size_t>(std::clamp<long long>(bps / 20, 1, 64 * 1024)) : buffer->size();
            size_t n = std::min(chunk, length);
            in->seekg(static_cast<std::streamoff>(offset));
            if (!in->read(buffer->data(), static_cast<std::streamsize>(n))) return false;
            if (!sink.write(buffer->data(), n)) return false;
            if (bps > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / bps));
            return true;
        });
}

httplib::Server::HandlerResponse Site::pre_route(const httplib::Request& req, httplib::Response& res) {
    if (req.path.rfind("/__control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    FailRule rule;
    {
        std::lock_guard lock(mutex_);
        auto it = fails_.find(req.path);
        if (it == fails_.end()) return httplib::Server::HandlerResponse::Unhandled;
        rule = it->second;
    }
    if (rule.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule.delay_ms));
    if (rule.drop) {
        drop_connection(req);
        res.status = 500;
        return httplib::Server::HandlerResponse::Handled;
    }
    if (rule.status > 0) {
        res.status = rule.status;
        res.set_content(gbk_page("错误", "<p>演示站点：错误 " + std::to_string(rule.status) + "</p>"), kGbkHtml);
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

std::string Site::catalogue_page(const httplib::Request& req, bool china) const {
    const std::string account = user_of(req);
    std::string body = "<h2>" + std::string(china ? "国服插件" : "亚服插件") + "</h2>\r\n<p>";
    if (!account.empty()) {
        std::lock_guard lock(mutex_);
        body += "欢迎您，" + html_escape(users_.at(account).display) +
                " <a href=\"/user/index_do.php?fmdo=login&amp;dopost=exit\">[退出]</a>";
    } else {
        body += "您还没有登录。<a href=\"/user/index.php\">[登录]</a>";
    }
    body += " <a href=\"/wothome/html/help/\" target=\"_blank\">使用帮助</a></p>\r\n";
    std::lock_guard lock(mutex_);
    for (const Plugin& p : plugins_) {
        const std::string aid = std::to_string(p.aid);
        body += "<div class=\"item\"><a href=\"/plus/view.php?aid=" + aid + "\">" + html_escape(p.title) +
                "</a> 更新：" + p.stamp + " <a href=\"/plus/download.php?aid=" + aid +
                "\" target=\"_blank\">下载</a></div>\r\n";
    }
    body += "<p>第1页</p>";
    return gbk_page(china ? "插件中心" : "插件中心 - 亚服", body);
}

void Site::routes() {
    using httplib::Request;
    using httplib::Response;
    server_.set_pre_routing_handler([this](const Request& req, Response& res) { return pre_route(req, res); });

    // ---- documents -------------------------------------------------------
    server_.Get("/wothome/xml/version.xml", [this](const Request&, Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(version_xml_locked(), "text/xml; charset=utf-8");
    });
    server_.Get("/wothome/xml/config.xml", [this](const Request&, Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(config_xml_locked(), "text/xml; charset=utf-8");
    });
    server_.Get("/wothome/images/avatar.png", [this](const Request& req, Response& res) {
        serve_bytes(req, res, avatar_, "image/png");
    });
    server_.Get("/wothome/data/Effect.dat", [this](const Request& req, Response& res) {
        serve_bytes(req, res, effect_archive_, "application/octet-stream");
    });

    // ---- pages -----------------------------------------------------------
    server_.Get("/", [](const Request&, Response& res) {
        res.set_content(gbk_page("Tarvel坦克世界盒子", "<h2>Tarvel坦克世界盒子</h2><p>欢迎来到演示站点。"
                                                      "<a href=\"/wot\">插件中心</a></p>"),
                        kGbkHtml);
    });
    auto help = [](const Request&, Response& res) {
        res.set_content(gbk_page("使用帮助", "<h2>使用帮助</h2><p>在插件中心点击“下载”，盒子会自动下载并安装插件。</p>"
                                           "<p><a href=\"/wot\">插件中心</a> "
                                           "<a href=\"/forum/\" target=\"_blank\">论坛</a></p>"),
                        kGbkHtml);
    };
    server_.Get("/wothome/html/help/", help);
    server_.Get("/wothome/html/help/index.html", help);
    server_.Get("/help/", [](const Request&, Response& res) {
        res.set_content(gbk_page("玩家群", "<h2>Tarvel玩家群</h2><p>群号：123456</p>"), kGbkHtml);
    });
    for (const char* path : {"/download/", "/forum/", "/privilege/", "/rank/wot/index.html"}) {
        server_.Get(path, [path](const Request&, Response& res) {
            res.set_content(gbk_page("演示页面", std::string("<h2>演示页面</h2><p>") + path + "</p>"), kGbkHtml);
        });
    }
    server_.Get("/wot", [this](const Request& req, Response& res) {
        res.set_content(catalogue_page(req, true), kGbkHtml);
    });
    server_.Get("/plus/list.php", [this](const Request& req, Response& res) {
        res.set_content(catalogue_page(req, false), kGbkHtml);
    });
    server_.Get("/plus/view.php", [this](const Request& req, Response& res) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.aid == aid; });
        if (it == plugins_.end()) {
            res.set_content(gbk_page("提示信息", "<p>文档不存在或已被删除。</p><p><a href=\"/wot\">返回</a></p>"),
                            kGbkHtml);
            return;
        }
        const std::string a = std::to_string(aid);
        std::string body = "<h6>" + html_escape(it->title) + "</h6>\r\n<p>" + html_escape(it->summary) +
                           "</p>\r\n<p>版本：" + it->version + " 更新：" + it->stamp +
                           "</p>\r\n<p><a href=\"/plus/download.php?aid=" + a +
                           "\" target=\"_blank\">下载插件</a></p>\r\n<h6>相关插件</h6>\r\n<p><a href=\"/wot\">返回插件中心</a></p>";
        res.set_content(gbk_page(it->title, body), kGbkHtml);
    });
    server_.Get("/plus/download.php", [this](const Request& req, Response& res) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        if (auto extra = extra_links_.find(aid); extra != extra_links_.end()) {
            res.status = 302;
            res.set_header("location", extra->second.location);
            res.set_content(gbk_page("转向", "<p>正在转向下载地址...</p>"), kGbkHtml);
            return;
        }
        auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.aid == aid; });
        if (it == plugins_.end()) {
            res.set_content(gbk_page("提示信息", "<p>下载地址不存在。</p>"), kGbkHtml);
            return;
        }
        std::string location;
        if (it->location == "relative") location = "/uploads/" + jx::url_encode(it->file);
        else if (it->location == "escaped") location = base_ + "/uploads/" + jx::url_encode(it->file);
        else location = base_ + "/uploads/" + it->file;
        res.status = 302;
        res.set_header("location", location);  // written in lower case, as the site does
        res.set_content(gbk_page("转向", "<p>正在转向下载地址...</p>"), kGbkHtml);
    });
    server_.Get(R"(/uploads/(.+))", [this](const Request& req, Response& res) {
        const std::string name = req.matches[1];
        std::shared_ptr<const std::string> bytes;
        {
            std::lock_guard lock(mutex_);
            for (const Plugin& p : plugins_)
                if (p.file == name) bytes = packages_[p.aid];
            for (const auto& [aid, extra] : extra_links_)
                if (extra.bytes && extra.name == name) bytes = extra.bytes;
        }
        if (!bytes) {
            res.status = 404;
            res.set_content(gbk_page("404", "<p>文件不存在。</p>"), kGbkHtml);
            return;
        }
        serve_bytes(req, res, bytes, "application/octet-stream");
    });
    server_.Get(R"(/down/(\d+)\.html)", [this](const Request& req, Response& res) {
        const int aid = std::atoi(std::string(req.matches[1]).c_str());
        std::lock_guard lock(mutex_);
        auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.aid == aid; });
        if (it == plugins_.end()) {
            res.status = 404;
            res.set_content(gbk_page("404", "<p>页面不存在。</p>"), kGbkHtml);
            return;
        }
        res.set_content(gbk_page(it->name, "<h2>" + html_escape(it->name) + "</h2><p><a href=\"/plus/download.php?aid=" +
                                               std::to_string(aid) + "\" target=\"_blank\">下载</a></p>"),
                        kGbkHtml);
    });
    auto date = [this](const Request& req, Response& res) {
        static const std::regex kDown(R"(/down/(\d+)\.html)");
        const std::string url = req.get_param_value("url");
        std::smatch m;
        std::string answer;
        if (std::regex_search(url, m, kDown)) {
            const int aid = std::atoi(m[1].str().c_str());
            std::lock_guard lock(mutex_);
            for (const Plugin& p : plugins_)
                if (p.aid == aid) answer = p.stamp + "|" + base_ + "/plus/download.php?aid=" + std::to_string(aid);
        }
        res.set_content(jx::utf8_to_gbk(answer), kGbkText);
    };
    server_.Get("/wot/date.php", date);
    server_.Get("/wot/asiadate.php", date);

    // ---- account ---------------------------------------------------------
    server_.Get("/include/vdimgck.php", [this](const Request& req, Response& res) {
        std::string sid = cookie_value(req, kSessionCookie);
        std::string text;
        {
            std::lock_guard lock(mutex_);
            if (sid.empty() || sid.size() != 32) {
                sid = new_token();
                res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + sid + "; path=/");
            }
            text = new_captcha_text();
            captchas_[sid] = text;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(captcha_png(text), "image/png");
    });
    server_.Post("/user/index_do.php", [this](const Request& req, Response& res) {
        auto form = parse_form(req.body);
        auto answer = [&](const std::string& text) {
            res.set_content(gbk_page("提示信息", "<p>" + text + "</p>"), kGbkHtml);
        };
        if (form["fmdo"] != "login" || form["dopost"] != "login") {
            answer("未知操作。");
            return;
        }
        const std::string sid = cookie_value(req, kSessionCookie);
        const std::string account = jx::gbk_to_utf8(form["userid"]);
        const std::string& code = form["vdcode"];
        std::lock_guard lock(mutex_);
        std::string expected;
        if (auto it = captchas_.find(sid); it != captchas_.end()) {
            expected = it->second;
            captchas_.erase(it);  // a captcha answers one attempt
        }
        auto same = [](std::string a, std::string b) {
            std::transform(a.begin(), a.end(), a.begin(), ::toupper);
            std::transform(b.begin(), b.end(), b.begin(), ::toupper);
            return a == b;
        };
        if (expected.empty() || code.empty() || !same(code, expected)) return answer("验证码错误！请返回重新输入。");
        if (form["pwd"].empty()) return answer("密码不能为空！");
        auto user = users_.find(account);
        if (user == users_.end()) return answer("用户名不存在！");
        if (user->second.locked) return answer("您的帐号已被锁定，如有疑问请联系管理员。");
        if (jx::gbk_to_utf8(form["pwd"]) != user->second.password) return answer("密码错误，请重新输入！");
        const std::string token = new_token();
        logins_[token] = account;
        std::string cookie = std::string(kLoginCookie) + "=" + token + "; path=/; HttpOnly";
        const long keep = std::atol(form["keeptime"].c_str());
        if (keep > 0)
            cookie += "; Max-Age=" + std::to_string(keep) + "; expires=" + http_date(std::time(nullptr) + keep);
        res.set_header("Set-Cookie", cookie);
        answer("成功登录，正在转向会员中心...");
    });
    server_.Get("/user/index_do.php", [this](const Request& req, Response& res) {
        const std::string fmdo = req.get_param_value("fmdo");
        const std::string dopost = req.get_param_value("dopost");
        if (fmdo == "login" && dopost == "exit") {
            const std::string token = cookie_value(req, kLoginCookie);
            {
                std::lock_guard lock(mutex_);
                logins_.erase(token);
            }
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
    server_.Get("/user/resetpassword.php", [](const Request&, Response& res) {
        res.set_content(gbk_page("找回密码", "<h2>找回密码</h2><p>请联系管理员。</p>"), kGbkHtml);
    });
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
        res.set_content(gbk_page("会员中心", "<h2>会员中心</h2><p><span class=\"loginuser\" id=\"islogin\" data-usr=\"" +
                                                 html_escape(display) + "\">" + html_escape(display) +
                                                 "</span>，欢迎回来。</p><p><a href=\"/user/index_do.php?fmdo=login"
                                                 "&amp;dopost=exit\">退出</a></p>"),
                        kGbkHtml);
    };
    server_.Get("/user/index.php", user_page);
    server_.Get("/user/", user_page);

    // ---- update archive --------------------------------------------------
    server_.Get("/update/JX_box_update.zip", [this](const Request& req, Response& res) {
        std::shared_ptr<const std::string> zip;
        {
            std::lock_guard lock(mutex_);
            zip = update_zip_;
        }
        serve_bytes(req, res, zip, "application/zip");
    });
    server_.Get("/update/JX_box_update.zip.sig", [this](const Request& req, Response& res) {
        std::shared_ptr<const std::string> sig;
        {
            std::lock_guard lock(mutex_);
            sig = update_sig_;
        }
        if (!sig) {
            res.status = 404;
            res.set_content("no signature", "text/plain");
            return;
        }
        serve_bytes(req, res, sig, "application/octet-stream");
    });

    // ---- control (tests) -------------------------------------------------
    auto control = [this](const char* name, std::function<std::string(const Request&)> fn) {
        server_.Get(std::string("/__control/") + name, [fn](const Request& req, Response& res) {
            if (!loopback(req)) {
                res.status = 403;
                return;
            }
            res.set_content(fn(req), "text/plain; charset=utf-8");
        });
    };
    control("fail", [this](const Request& req) {
        const std::string path = req.get_param_value("path");
        std::lock_guard lock(mutex_);
        if (req.get_param_value("clear") == "1") {
            if (path.empty()) fails_.clear();
            else fails_.erase(path);
            return std::string("ok");
        }
        FailRule& r = fails_[path];
        if (req.has_param("status")) r.status = std::atoi(req.get_param_value("status").c_str());
        if (req.has_param("delay_ms")) r.delay_ms = std::atoi(req.get_param_value("delay_ms").c_str());
        if (req.has_param("drop")) r.drop = req.get_param_value("drop") == "1";
        if (req.has_param("cut_after")) r.cut_after = std::atoll(req.get_param_value("cut_after").c_str());
        if (req.has_param("repeat")) r.cut_always = req.get_param_value("repeat") == "1";
        if (req.has_param("whole_only")) r.cut_whole_only = req.get_param_value("whole_only") == "1";
        return std::string("ok");
    });
    control("link", [this](const Request& req) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        ExtraLink l;
        l.location = req.get_param_value("location");
        l.location = std::regex_replace(l.location, std::regex("BASE"), base_);
        if (req.has_param("name")) {
            l.name = req.get_param_value("name");
            std::string bytes = req.get_param_value("text");
            if (req.has_param("copy_of")) {
                auto p = packages_.find(std::atoi(req.get_param_value("copy_of").c_str()));
                if (p != packages_.end()) bytes = *p->second;
            }
            l.bytes = std::make_shared<std::string>(std::move(bytes));
        }
        extra_links_[aid] = std::move(l);
        return std::string("ok");
    });
    control("box_version", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        box_version_ = req.get_param_value("v");
        // The announced release is the one the update archive is signed for.
        update_version_ = box_version_;
        rebuild_update_locked();
        return std::string("ok");
    });
    control("wotbbh", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        wotbbh_ = req.get_param_value("v");
        return std::string("ok");
    });
    control("wotasia", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        wotasia_mode_ = req.has_param("mode") ? req.get_param_value("mode") : "value";
        if (req.has_param("v")) wotasia_ = req.get_param_value("v");
        return std::string("ok");
    });
    control("config", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        for (const char* tag : {"img", "HomeAd", "TopAd", "wotpl"}) {
            if (!req.has_param(tag)) continue;
            const std::string v = req.get_param_value(tag);
            config_[tag] = v == "__absent" ? std::string(kAbsent) : v;
        }
        return std::string("ok");
    });
    control("stamp", [this](const Request& req) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        for (Plugin& p : plugins_) {
            if (p.aid != aid) continue;
            p.stamp = req.has_param("v") ? req.get_param_value("v") : next_day(p.stamp);
            packages_[p.aid] = std::make_shared<std::string>(build_package(p, base_));
            return p.stamp;
        }
        return std::string("unknown");
    });
    control("captcha", [this](const Request& req) {
        const std::string sid = cookie_value(req, kSessionCookie);
        std::lock_guard lock(mutex_);
        auto it = captchas_.find(sid);
        return it == captchas_.end() ? std::string() : it->second;
    });
    control("throttle", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        throttle_bps_ = std::atoll(req.get_param_value("bps").c_str());
        return std::string("ok");
    });
    control("update", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        update_mode_ = req.get_param_value("mode");
        if (req.has_param("version")) update_version_ = req.get_param_value("version");
        rebuild_update_locked();
        return std::string("ok");
    });
    control("reset", [this](const Request&) {
        std::lock_guard lock(mutex_);
        reset_locked();
        return std::string("ok");
    });
    server_.Get("/__control/redirect", [](const Request& req, Response& res) {
        if (!loopback(req)) {
            res.status = 403;
            return;
        }
        res.status = req.has_param("status") ? std::atoi(req.get_param_value("status").c_str()) : 302;
        res.set_header("Location", req.get_param_value("to"));
        res.set_content("redirect", "text/plain");
    });
    server_.Get("/__control/set_cookie", [](const Request& req, Response& res) {
        if (!loopback(req)) {
            res.status = 403;
            return;
        }
        for (size_t i = 0; i < req.get_param_value_count("c"); ++i)
            res.set_header("Set-Cookie", req.get_param_value("c", i));
        res.set_content("ok", "text/plain");
    });
    auto echo = [](const Request& req, Response& res) {
        std::string out = req.method + " " + req.target + "\n";
        for (const auto& [k, v] : req.headers) out += k + ": " + v + "\n";
        out += "\n" + req.body;
        res.set_content(out, "text/plain");
    };
    server_.Get("/__control/echo", echo);
    server_.Post("/__control/echo", echo);
    server_.Put("/__control/echo", echo);
    server_.Delete("/__control/echo", echo);
    server_.Options("/__control/echo", echo);

    // ---- anything else: files of --root ----------------------------------
    server_.Get(R"(/.*)", [this](const Request& req, Response& res) {
        if (!opt_.root.empty()) {
            std::string rel = req.path.substr(1);
            bool safe = !rel.empty() && rel.find("..") == std::string::npos && rel.find('\\') == std::string::npos;
            auto p = opt_.root / rel;
            std::error_code ec;
            if (safe && std::filesystem::is_regular_file(p, ec)) {
                serve_file(req, res, p);
                return;
            }
        }
        res.status = 404;
        res.set_content(gbk_page("404", "<p>页面不存在。</p>"), kGbkHtml);
    });
}

}  // namespace demosite
