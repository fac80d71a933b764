/*
 * Registers the version document, the configuration document, the update archive and its
 * signature. The documents are built from the current state under mutex_. The archive and
 * signature routes copy the shared pointer under the lock and stream it afterwards, so a rebuild
 * by a control call during a download leaves the bytes being sent unchanged.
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

// The version and configuration documents, and the box's signed update archive.
void Site::update_routes() {
    server_.Get(paths::kVersionDocument, [this](const Request&, Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(version_xml_locked(), "text/xml; charset=utf-8");
    });
    server_.Get(paths::kConfigDocument, [this](const Request&, Response& res) {
        std::lock_guard lock(mutex_);
        res.set_content(config_xml_locked(), "text/xml; charset=utf-8");
    });

    server_.Get(paths::kUpdateArchive, [this](const Request& req, Response& res) {
        std::shared_ptr<const std::string> zip;
        {
            std::lock_guard lock(mutex_);
            zip = update_zip_;
        }
        serve_bytes(req, res, zip, "application/zip");
    });
    server_.Get(std::string(paths::kUpdateArchive) + paths::kSignatureSuffix, [this](const Request& req, Response& res) {
        std::shared_ptr<const std::string> sig;
        {
            std::lock_guard lock(mutex_);
            sig = update_sig_;
        }
        // A null signature, which the nosig mode leaves, answers 404.
        if (!sig) {
            res.status = 404;
            res.set_content("no signature", "text/plain");
            return;
        }
        serve_bytes(req, res, sig, "application/octet-stream");
    });
}

}  // namespace demosite
