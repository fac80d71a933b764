/*
 * Registers the catch-all GET route, which serves a file from opt_.root or answers with a GBK 404
 * page; it has to come after every other route.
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

// Anything else: files of --root, or 404.
void Site::static_routes() {
    server_.Get(R"(/.*)", [this](const Request& req, Response& res) {
        if (!opt_.root.empty()) {
            std::string rel = req.path.substr(1);
            // A file is served only when the path is non-empty and contains no .. and no
            // backslash. Otherwise, or when the path is not a regular file, the 404 below answers.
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
