/*
 * Implements the site's lifetime and shared helpers: binding its own listening socket, building
 * the in-memory packages, effect archive, avatar and signed update archive, and writing the
 * version and configuration documents. bind() must run before serve(), because it fixes base_,
 * which build_package and the configuration receive; it then resets state and registers the
 * routes. Mutable state is guarded by mutex_, and functions named _locked expect the caller to
 * hold it. serve_bytes and serve_file stream bodies in paced chunks, and pre_route applies a
 * failure rule's delay, drop or status before routing.
 */
#include "site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "common/site_paths.h"
#include "common/text/codepage.h"
#include "pictures.h"
#include "site_util.h"

namespace demosite {

namespace {

// key_from_phrase derives a signing key from each phrase; the second one gives the wrongkey mode a
// signature made with a different key.
constexpr const char* kUpdateKeyPhrase = "tarvel demo update key";
constexpr const char* kOtherKeyPhrase = "some other update key";
// The release that the update archive holds until a test names another.
constexpr const char* kUpdateReleaseVersion = "2.9.0.0";

}  // namespace

// Each account entry gives password, display name and locked flag, in User's field order.
Site::Site(Options options) : opt_(std::move(options)), rng_(std::random_device{}()) {
    users_["tarvel"] = {"tank123", "Tarvel坦克手", false};
    users_["locked"] = {"tank123", "被锁定的玩家", true};
    users_["special"] = {"p&ss+w0rd 1", "特殊密码玩家", false};
    users_["cnpass"] = {"坦克&tank+1", "中文密码玩家", false};
    users_["坦克兵"] = {"tank123", "坦克兵一号", false};
    // Requests run on a pool of 32 threads, and a kept-alive connection serves at most 100
    // requests.
    server_.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server_.set_keep_alive_max_count(100);
}

int Server::bind_with_backlog(const std::string& host, int port) {
    // A server that already has a socket is not bound again.
    if (svr_sock_ != INVALID_SOCKET) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The server writes an answer's header and body separately; without this
    // the body of an answer on a kept-alive connection waits for the client's
    // delayed acknowledgement (about 40 ms). Accepted sockets inherit it.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // inet_pton needs host to be a numeric IPv4 address. getsockname reads back the port actually
    // bound, which is what a port of 0 relies on.
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    // listen_after_bind() serves this socket and stop() closes it.
    svr_sock_ = fd;
    return ntohs(addr.sin_port);
}

int Site::bind() {
    port_ = server_.bind_with_backlog("127.0.0.1", opt_.port);
    if (port_ <= 0) return -1;
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    {
        std::lock_guard lock(mutex_);
        // Packages are built only once base_ is known, because build_package receives it.
        plugins_ = load_plugins(opt_.fixtures);
        for (const Plugin& p : plugins_) packages_[p.aid] = std::make_shared<std::string>(build_package(p, base_));
        effect_archive_ = std::make_shared<std::string>(build_effect_archive(opt_.fixtures));
        avatar_ = std::make_shared<std::string>(avatar_png());
        // Without update_dir, the archive holds a single text entry.
        if (!opt_.update_dir.empty()) {
            update_entries_ = entries_of_folder(opt_.update_dir);
        } else {
            update_entries_.push_back({"update-notes.txt",
                                       "Tarvel盒子 演示更新\r\nThis archive was built by the demo site.\r\n", true});
        }
        // reset_locked sets the defaults and builds the first update archive.
        reset_locked();
    }
    routes();
    return port_;
}

void Site::serve() { server_.listen_after_bind(); }

void Site::stop() { server_.stop(); }

// Restores the defaults that control routes change; plugins_, packages_, users_, logins_ and
// captchas_ keep their current contents.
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

// Builds the archive from update_entries_ and signs it as update_mode_ says. tampered signs and
// then changes the middle byte, so the signature no longer fits. nosig leaves no signature.
// wrongkey signs with the other key. bare signs without naming a release. damaged keeps the first
// half and signs that half. Any other mode, including an empty one, signs normally. With a
// 1000-byte archive, tampered alters byte 500 and damaged keeps 500 bytes.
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
    // An empty signature becomes a null pointer, which the signature route answers with 404.
    if (sig.empty()) update_sig_.reset();
    else update_sig_ = std::make_shared<std::string>(std::move(sig));
    update_zip_ = std::make_shared<std::string>(std::move(zip));
}

std::string Site::version_xml_locked() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<version>\r\n";
    x += "\t<jxbbh>" + html_escape(box_version_) + "</jxbbh>\r\n";
    x += "\t<jxnew>修复了\"下载\"问题 and more: 更稳定的插件更新</jxnew>\r\n";
    x += "\t<update>" + base_ + jx::site_paths::kUpdateArchive + "</update>\r\n";
    x += "\t<wotbbh>" + html_escape(wotbbh_) + "</wotbbh>\r\n";
    // Any mode other than value or empty, such as absent, leaves the element out.
    if (wotasia_mode_ == "value") x += "\t<wotasia>" + html_escape(wotasia_) + "</wotasia>\r\n";
    else if (wotasia_mode_ == "empty") x += "\t<wotasia></wotasia>\r\n";
    x += "</version>\r\n";
    return x;
}

std::string Site::config_xml_locked() const {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config>\r\n";
    for (const char* tag : {"img", "HomeAd", "TopAd", "wotpl"}) {
        auto it = config_.find(tag);
        // Entries that are missing or hold kAbsent are left out of the document.
        if (it == config_.end() || it->second == kAbsent) continue;
        x += std::string("\t<") + tag + ">" + it->second + "</" + tag + ">\r\n";
    }
    x += "</config>\r\n";
    return x;
}

std::string Site::user_of(const httplib::Request& req) const {
    const std::string token = cookie_value(req, kLoginCookie);
    // Without the cookie, no lock is taken; an unknown token also gives an empty name.
    if (token.empty()) return {};
    std::lock_guard lock(mutex_);
    auto it = logins_.find(token);
    return it == logins_.end() ? std::string() : it->second;
}

std::string Site::new_token() {
    static const char* kHex = "0123456789abcdef";
    std::string t;
    // The token is 32 characters, each one of the 16 hex digits.
    for (int i = 0; i < 32; ++i) t += kHex[rng_() % 16];
    return t;
}

std::string Site::new_captcha_text() {
    static const char* kChars = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string t;
    // Four characters from a 32-character alphabet that leaves out I, O, 0 and 1, so rng_() % 32
    // covers it exactly.
    for (int i = 0; i < 4; ++i) t += kChars[rng_() % 32];
    return t;
}

void Site::serve_bytes(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes,
                       const std::string& type) {
    // The throttle and the cut are read under the lock and captured by value, so the provider runs
    // without the lock.
    long long bps = 0;
    long long cut = -1;
    {
        std::lock_guard lock(mutex_);
        bps = throttle_bps_;
        auto it = fails_.find(req.path);
        // A cut applies only when the path's rule has cut_after set and the request is not HEAD,
        // and not when the rule is whole-only and the request has a Range header. A one-shot cut
        // is used up here, when the response is set up.
        if (it != fails_.end() && it->second.cut_after >= 0 && req.method != "HEAD" &&
            !(it->second.cut_whole_only && req.has_header("Range"))) {
            cut = it->second.cut_after;
            if (!it->second.cut_always) it->second.cut_after = -1;  // one-shot
        }
    }
    res.set_content_provider(
        bytes->size(), type, [bytes, bps, cut](size_t offset, size_t length, httplib::DataSink& sink) {
            // When throttled, each call writes bps/20 bytes, clamped to 1..65536, then sleeps
            // n*1000000/bps microseconds, about 20 writes a second: at 100000 bps that is 5000
            // bytes and 50 ms. Unthrottled chunks are 256 KiB with no sleep.
            size_t chunk = bps > 0 ? static_cast<size_t>(std::clamp<long long>(bps / 20, 1, 64 * 1024)) : 256 * 1024;
            size_t n = std::min(chunk, length);
            if (cut >= 0) {
                // Returning false ends the body early. With cut=1000, the first call writes 1000
                // bytes, and the next one, at offset 1000, stops.
                if (offset >= static_cast<size_t>(cut)) return false;  // the connection breaks here
                n = std::min(n, static_cast<size_t>(cut) - offset);
            }
            if (!sink.write(bytes->data() + offset, n)) return false;
            if (bps > 0) std::this_thread::sleep_for(std::chrono::microseconds(n * 1000000 / bps));
            return true;
        });
}

void Site::serve_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file) {
    // The stream and buffer are shared with the provider, which runs after this call returns.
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
            // Chunking and pacing match serve_bytes, but there is no cut. Each call seeks to
            // offset, and a short read ends the body.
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
    // Control paths bypass failure rules, so a rule never blocks the control endpoints.
    if (req.path.rfind("/__control/", 0) == 0) return httplib::Server::HandlerResponse::Unhandled;
    FailRule rule;
    {
        std::lock_guard lock(mutex_);
        auto it = fails_.find(req.path);
        if (it == fails_.end()) return httplib::Server::HandlerResponse::Unhandled;
        // The rule is copied so the delay runs without holding mutex_.
        rule = it->second;
    }
    // The order is delay, then drop, then status. A rule that sets only cut_after falls through to
    // the normal route, where serve_bytes applies it.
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
    // user_of takes mutex_ itself, so it is called before this function locks.
    const std::string account = user_of(req);
    std::string body = "<h2>" + std::string(china ? "国服插件" : "亚服插件") + "</h2>\r\n<p>";
    if (!account.empty()) {
        std::lock_guard lock(mutex_);
        body += "欢迎您，" + html_escape(users_.at(account).display) + " <a href=\"" +
                html_escape(jx::site_paths::kSignOut) + "\">[退出]</a>";
    } else {
        body += "您还没有登录。<a href=\"/user/index.php\">[登录]</a>";
    }
    body += " <a href=\"/wothome/html/help/\" target=\"_blank\">使用帮助</a></p>\r\n";
    // Both catalogues list the same plugins_; only the heading and the title depend on china.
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
    // The pre-routing handler runs before every route, so failure rules reach every path except
    // the control ones.
    server_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return pre_route(req, res); });
    update_routes();
    catalogue_routes();
    download_routes();
    account_routes();
    control_routes();
    static_routes();  // last: it takes every path the others leave
}

}  // namespace demosite
