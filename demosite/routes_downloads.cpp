/*
 * Registers the download chain. Download links redirect to a package under /uploads/, which is
 * served from memory, while plug-in pages and date queries point back at those links; the effect
 * archive is served alongside. Lookups by aid or file name read plugins_, packages_ and
 * extra_links_ under mutex_. The byte routes take a shared pointer under the lock and stream it
 * through serve_bytes after releasing it, so failure rules and throttling apply.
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

// Download links, the packages under /uploads/, the plug-in pages under /down/, the date queries and the effect archive.
void Site::download_routes() {
    server_.Get(paths::kDownloadLink, [this](const Request& req, Response& res) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        // A test-added link for this aid takes precedence over the plug-in's own download.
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
        // Plugin::location picks the form of the redirect: relative gives the uploads path with an
        // encoded name, escaped gives the same under base_, and any other value gives base_ with
        // the raw file name.
        if (it->location == "relative") location = paths::kUploads + jx::url_encode(it->file);
        else if (it->location == "escaped") location = base_ + paths::kUploads + jx::url_encode(it->file);
        else location = base_ + paths::kUploads + it->file;
        res.status = 302;
        res.set_header("location", location);  // written in lower case, as the site does
        res.set_content(gbk_page("转向", "<p>正在转向下载地址...</p>"), kGbkHtml);
    });
    server_.Get(std::string(paths::kUploads) + "(.+)", [this](const Request& req, Response& res) {
        const std::string name = req.matches[1];
        std::shared_ptr<const std::string> bytes;
        {
            std::lock_guard lock(mutex_);
            // Extra links are checked after plug-ins, so an extra link with the same name replaces
            // a plug-in's package.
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
    server_.Get(std::string(paths::kPluginPages) + R"((\d+)\.html)", [this](const Request& req, Response& res) {
        const int aid = std::atoi(std::string(req.matches[1]).c_str());
        std::lock_guard lock(mutex_);
        auto it = std::find_if(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.aid == aid; });
        if (it == plugins_.end()) {
            res.status = 404;
            res.set_content(gbk_page("404", "<p>页面不存在。</p>"), kGbkHtml);
            return;
        }
        res.set_content(gbk_page(it->name, "<h2>" + html_escape(it->name) + "</h2><p><a href=\"" + paths::kDownloadLink + "?aid=" +
                                               std::to_string(aid) + "\" target=\"_blank\">下载</a></p>"),
                        kGbkHtml);
    });
    auto date = [this](const Request& req, Response& res) {
        // The url parameter is searched rather than matched, so any URL that contains the plug-in
        // page path and a number works. The answer is the plug-in's date and its download link
        // joined by |, converted to GBK; when nothing matches, the body is empty.
        static const std::regex kDown(std::string(paths::kPluginPages) + R"((\d+)\.html)");
        const std::string url = req.get_param_value("url");
        std::smatch m;
        std::string answer;
        if (std::regex_search(url, m, kDown)) {
            const int aid = std::atoi(m[1].str().c_str());
            std::lock_guard lock(mutex_);
            for (const Plugin& p : plugins_)
                if (p.aid == aid) answer = p.stamp + "|" + base_ + paths::kDownloadLink + "?aid=" + std::to_string(aid);
        }
        res.set_content(jx::utf8_to_gbk(answer), kGbkText);
    };
    server_.Get(paths::kDateQuery, date);
    server_.Get(paths::kAsiaDateQuery, date);


    server_.Get(paths::kEffectArchive, [this](const Request& req, Response& res) {
        serve_bytes(req, res, effect_archive_, "application/octet-stream");
    });
}

}  // namespace demosite
