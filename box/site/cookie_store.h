#pragma once
// The per-user cookie store shared by every request of the box and, through
// the main window, by its web views. Kept in one file of our own in the
// user's data folder, so a persistent sign-in survives a restart. Safe to use
// from several threads at once.
#include <functional>
#include <string>
#include <vector>

namespace jx::site {

struct Cookie {
    std::string domain;  // host the cookie belongs to (leading "." for domain cookies)
    std::string path = "/";
    std::string name;
    std::string value;
    bool secure = false;
    bool http_only = false;
    long long expires = 0;  // Unix time; 0 for a session cookie
};

class CookieStore {
public:
    // The store of this user (file in platform::user_data_folder()).
    static CookieStore& instance();

    std::vector<Cookie> list() const;
    void set(const Cookie& c);
    void remove(const std::string& domain, const std::string& path, const std::string& name);
    // Cookie header text ("a=1; b=2") for a request to `url`.
    std::string header_for(const std::string& url) const;

    // Called after every change (from the thread that made it).
    using Listener = std::function<void(const Cookie& cookie, bool removed)>;
    int add_listener(Listener l);
    void remove_listener(int id);

    // File the store lives in (libcurl reads and writes it in Netscape format).
    std::string file_path() const;
};

}  // namespace jx::site
