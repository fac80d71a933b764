#include "tests/updater/demo_site.h"

#include <curl/curl.h>

#include "tests/support/temp_dir.h"

namespace jxtest {

namespace {

size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

}  // namespace

bool DemoSite::start(const std::filesystem::path& update_dir) {
    const auto program = bin_dir() / "demosite";
    std::error_code ec;
    if (!std::filesystem::exists(program, ec)) {
        error_ = "no demo site program at " + program.string();
        return false;
    }
    std::vector<std::string> args{"--port", "0"};
    if (!update_dir.empty()) {
        args.push_back("--update-dir");
        args.push_back(update_dir.string());
    }
    if (!process_.start(program, args, {}, true)) {
        error_ = "the demo site could not be started";
        return false;
    }
    const auto line = process_.read_line(std::chrono::seconds(30));
    const std::string prefix = "listening on port ";
    if (!line || line->rfind(prefix, 0) != 0) {
        error_ = "the demo site said: " + line.value_or("(nothing)");
        return false;
    }
    port_ = std::stoi(line->substr(prefix.size()));
    return port_ > 0;
}

std::string DemoSite::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool DemoSite::control(const std::string& path_and_query) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    std::string body;
    const std::string address = url(path_and_query);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && body.rfind("ok", 0) == 0;
}

}  // namespace jxtest
