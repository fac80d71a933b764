#pragma once
// The demo site's state and routes.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "archives.h"
#include "catalogue.h"

namespace demosite {

struct Options {
    int port = 0;
    std::filesystem::path root;        // extra static files (optional)
    std::filesystem::path update_dir;  // content of the update archive (optional)
    std::filesystem::path fixtures;
    std::string box_version = "2.8.9.3";
};

// At least this many connections wait in the listen queue: the benchmark
// opens many at once, and a short queue drops the surplus (each then waits
// for the client's retry).
inline constexpr int kListenBacklog = 128;

// The HTTP server on a socket that the site binds and listens on itself, so
// that the listen queue is the site's own length rather than the library's.
class Server : public httplib::Server {
public:
    // Binds `host`:`port` (0: any free port), listens with kListenBacklog and
    // takes the socket as the server's. The port, or -1.
    int bind_with_backlog(const std::string& host, int port);
};

class Site {
public:
    explicit Site(Options options);
    // Binds 127.0.0.1 and builds everything that names the site's address.
    // Returns the port, or -1.
    int bind();
    // Serves until stop().
    void serve();
    void stop();

private:
    struct FailRule {
        int status = 0;
        int delay_ms = 0;
        bool drop = false;
        long long cut_after = -1;  // the next body stops after so many bytes
        bool cut_always = false;   // every body stops there, not only the next
        bool cut_whole_only = false;  // only answers to requests without a Range header are cut
    };
    // A download link added by a test: download.php?aid=N answers with this
    // location; `name` under /uploads/ serves `bytes` when set.
    struct ExtraLink {
        std::string location;
        std::string name;
        std::shared_ptr<const std::string> bytes;
    };
    struct User {
        std::string password;
        std::string display;
        bool locked = false;
    };

    // The routes, by group (routes_*.cpp); routes() registers them all.
    void routes();
    void update_routes();
    void catalogue_routes();
    void download_routes();
    void account_routes();
    void control_routes();
    void static_routes();
    void reset_locked();
    void rebuild_update_locked();
    std::string version_xml_locked() const;
    std::string config_xml_locked() const;
    std::string user_of(const httplib::Request& req) const;  // signed-in account, "" when none
    std::string new_token();
    std::string new_captcha_text();
    void serve_bytes(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const std::string> bytes,
                     const std::string& type);
    void serve_file(const httplib::Request& req, httplib::Response& res, const std::filesystem::path& file);
    httplib::Server::HandlerResponse pre_route(const httplib::Request& req, httplib::Response& res);
    std::string catalogue_page(const httplib::Request& req, bool china) const;

    Options opt_;
    Server server_;
    std::string base_;  // http://127.0.0.1:PORT
    int port_ = -1;

    mutable std::mutex mutex_;
    std::mt19937_64 rng_;
    std::vector<Plugin> plugins_;
    std::map<int, std::shared_ptr<const std::string>> packages_;  // by aid
    std::shared_ptr<const std::string> effect_archive_;
    std::shared_ptr<const std::string> avatar_;
    std::vector<ZipEntry> update_entries_;
    std::shared_ptr<const std::string> update_zip_;
    std::shared_ptr<const std::string> update_sig_;  // null: 404
    std::string update_mode_ = "good";
    std::string update_version_;  // the release the update archive is signed for
    std::string box_version_;
    std::string wotbbh_;
    std::string wotasia_mode_;  // value, empty, absent
    std::string wotasia_;
    std::map<std::string, std::string> config_;  // element -> text ("\x01" = absent)
    std::map<std::string, FailRule> fails_;
    std::map<int, ExtraLink> extra_links_;  // by aid
    long long throttle_bps_ = 0;
    std::map<std::string, User> users_;
    std::map<std::string, std::string> captchas_;  // session cookie -> text
    std::map<std::string, std::string> logins_;    // sign-in cookie -> account
};

}  // namespace demosite
