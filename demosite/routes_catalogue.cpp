/*
 * Registers the read-only HTML pages: a home page, two help pages, placeholder pages that show
 * their own path, both plug-in catalogues, a per-plug-in detail page and the avatar image. Each
 * page is built by gbk_page and sent as kGbkHtml, and handlers that read plugins_ hold mutex_
 * while they search it. The avatar goes through serve_bytes, so the throttle and cut rules set by
 * the control routes apply to it as they do to packages.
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

// The home page, help and plain pages, both catalogues and a plug-in's page.
void Site::catalogue_routes() {
    server_.Get("/", [](const Request&, Response& res) {
        res.set_content(gbk_page("Tarvel坦克世界盒子", "<h2>Tarvel坦克世界盒子</h2><p>欢迎来到演示站点。"
                                                      "<a href=\"/wot\">插件中心</a></p>"),
                        kGbkHtml);
    });
    // One handler serves both the help path and its index.html, so either URL gives the same page.
    auto help = [](const Request&, Response& res) {
        res.set_content(gbk_page("使用帮助", "<h2>使用帮助</h2><p>在插件中心点击“下载”，盒子会自动下载并安装插件。</p>"
                                           "<p><a href=\"/wot\">插件中心</a> "
                                           "<a href=\"/forum/\" target=\"_blank\">论坛</a></p>"),
                        kGbkHtml);
    };
    server_.Get(paths::kHelp, help);
    server_.Get(std::string(paths::kHelp) + "index.html", help);
    // This is a separate page from paths::kHelp; the HomeAd entry that reset_locked puts in
    // config_ links here.
    server_.Get("/help/", [](const Request&, Response& res) {
        res.set_content(gbk_page("玩家群", "<h2>Tarvel玩家群</h2><p>群号：123456</p>"), kGbkHtml);
    });
    for (const char* path : {"/download/", "/forum/", "/privilege/", "/rank/wot/index.html"}) {
        // Capturing the pointer is enough, because each element points at a string literal, which
        // outlives the server.
        server_.Get(path, [path](const Request&, Response& res) {
            res.set_content(gbk_page("演示页面", std::string("<h2>演示页面</h2><p>") + path + "</p>"), kGbkHtml);
        });
    }
    server_.Get(paths::kCatalogueChina, [this](const Request& req, Response& res) {
        res.set_content(catalogue_page(req, true), kGbkHtml);
    });
    server_.Get(std::string(paths::path_of(paths::kCatalogueAsia)), [this](const Request& req, Response& res) {
        res.set_content(catalogue_page(req, false), kGbkHtml);
    });
    server_.Get(paths::kPluginView, [this](const Request& req, Response& res) {
        // atoi gives 0 for a missing or non-numeric aid, which then matches only a plug-in whose
        // aid is 0.
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.aid == aid; });
        // An unknown aid still answers 200, with a notice page rather than a 404.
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

    server_.Get("/wothome/images/avatar.png", [this](const Request& req, Response& res) {
        serve_bytes(req, res, avatar_, "image/png");
    });
}

}  // namespace demosite
