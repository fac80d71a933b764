/*
 * Registers the /__control/ endpoints through which tests reconfigure the running site: failure
 * rules, extra download links, announced versions, configuration entries, plug-in dates,
 * throttling, the update archive's mode and a full reset. Most go through the control helper,
 * which answers a non-loopback request with a bare 403 and otherwise returns the handler's string
 * as UTF-8 text. Handlers change state under mutex_ and rebuild affected artefacts at once, so the
 * next request already sees the change.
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

// The control endpoints the tests steer the site with (loopback only).
void Site::control_routes() {
    auto control = [this](const char* name, std::function<std::string(const Request&)> fn) {
        server_.Get(std::string("/__control/") + name, [fn](const Request& req, Response& res) {
            if (!loopback(req)) {
                res.status = 403;
                return;
            }
            res.set_content(fn(req), "text/plain; charset=utf-8");
        });
    };
    // With clear=1, the rule for path is removed, or every rule when path is empty. Otherwise the
    // rule is created on first use, and only the parameters present overwrite its fields, so calls
    // add up: status=503 and then delay_ms=200 for the same path leaves both set.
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
        // repeat=1 keeps cut_after in force for every answer; otherwise serve_bytes sets it back
        // to -1 after the first cut.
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
        // Without name, the link only redirects. With it, the bytes come from text, or are copied
        // from the current package of copy_of when that aid exists.
        if (req.has_param("name")) {
            l.name = req.get_param_value("name");
            std::string bytes = req.get_param_value("text");
            if (req.has_param("copy_of")) {
                auto p = packages_.find(std::atoi(req.get_param_value("copy_of").c_str()));
                if (p != packages_.end()) bytes = *p->second;
            }
            l.bytes = std::make_shared<std::string>(std::move(bytes));
        }
        // A later call for the same aid replaces the earlier link.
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
        // A request without mode sets it back to value, and wotasia_ keeps its old text when v is
        // absent.
        wotasia_mode_ = req.has_param("mode") ? req.get_param_value("mode") : "value";
        if (req.has_param("v")) wotasia_ = req.get_param_value("v");
        return std::string("ok");
    });
    control("config", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        for (const char* tag : {"img", "HomeAd", "TopAd", "wotpl"}) {
            if (!req.has_param(tag)) continue;
            const std::string v = req.get_param_value(tag);
            // The value __absent stores kAbsent, which config_xml_locked skips, so the element
            // disappears from the document.
            config_[tag] = v == "__absent" ? std::string(kAbsent) : v;
        }
        return std::string("ok");
    });
    control("stamp", [this](const Request& req) {
        const int aid = std::atoi(req.get_param_value("aid").c_str());
        std::lock_guard lock(mutex_);
        for (Plugin& p : plugins_) {
            if (p.aid != aid) continue;
            // Without v, the date moves on by next_day. The package is rebuilt from the changed
            // plug-in and the new date is returned; an aid not in plugins_ gives unknown.
            p.stamp = req.has_param("v") ? req.get_param_value("v") : next_day(p.stamp);
            packages_[p.aid] = std::make_shared<std::string>(build_package(p, base_));
            return p.stamp;
        }
        return std::string("unknown");
    });
    control("captcha", [this](const Request& req) {
        // The session cookie is read from this control request itself, so it finds the captcha
        // only when the test sends the cookie its sign-in requests used; an unknown session gives
        // an empty body.
        const std::string sid = cookie_value(req, kSessionCookie);
        std::lock_guard lock(mutex_);
        auto it = captchas_.find(sid);
        return it == captchas_.end() ? std::string() : it->second;
    });
    control("throttle", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        // A missing or non-numeric bps gives 0, which turns throttling off.
        throttle_bps_ = std::atoll(req.get_param_value("bps").c_str());
        return std::string("ok");
    });
    control("update", [this](const Request& req) {
        std::lock_guard lock(mutex_);
        // A missing mode becomes empty, which rebuild_update_locked treats like good.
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
        // status defaults to 302, and Location is taken verbatim from to.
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
        // The reply lists the request line, each header, a blank line and then the body, for each
        // of the five methods registered below.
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
}

}  // namespace demosite
