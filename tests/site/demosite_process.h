#pragma once
// Starts the demo site (build/bin/demosite --port 0) as a child process for
// one test or suite, and talks to its control endpoints. Any test may use it:
//   #include "tests/site/demosite_process.h"   and link `jxdemositeprocess`
//   (plus add_dependencies(<test> demosite) so the binary is built first).
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace jxtest {

class DemoSiteProcess {
public:
    // Starts the site with extra arguments (e.g. {"--box-version", "2.9.0.0"})
    // and waits (up to 30 s) for its "listening on port N" line. On failure
    // port() is 0 and error() tells why; the test should ASSERT_TRUE(started()).
    explicit DemoSiteProcess(std::vector<std::string> extra_args = {});
    ~DemoSiteProcess();  // SIGTERM, then SIGKILL after 5 s
    DemoSiteProcess(const DemoSiteProcess&) = delete;
    DemoSiteProcess& operator=(const DemoSiteProcess&) = delete;

    bool started() const { return port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:PORT" (no trailing slash).
    std::string base() const;
    // base() + path ("/wot" -> "http://127.0.0.1:PORT/wot").
    std::string url(std::string_view path) const;
    // Sets JXBOX_SITE_BASE of this process to base(), so the box's site
    // helpers (site_url, version_value, ...) talk to this site.
    void export_site_base() const;

    // GET /__control/<query> (e.g. "fail?path=/wot&status=500") over a plain
    // socket, with an optional Cookie header text; gives the answer body
    // ("ok" for most), or "" when the site did not answer.
    std::string control(const std::string& query, const std::string& cookie_header = {}) const;
    // Plain GET of any path without cookies: status and body. Status 0 when
    // there was no answer.
    int get(const std::string& path_and_query, std::string* body = nullptr,
            const std::string& cookie_header = {}) const;

    // Ends the site now (SIGTERM and wait).
    void stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace jxtest
