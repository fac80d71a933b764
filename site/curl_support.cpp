/*
 * Wraps libcurl for the rest of the site code: one-time global start-up, protocol limits per
 * handle, conversion between Cookie and libcurl's Netscape cookie line, and a CookieLoan that
 * copies the store's cookies into a handle before a transfer and feeds what the handle holds
 * afterwards back through CookieStore::apply_transfer. Also escapes request targets and parses
 * Content-Range for resumed downloads.
 */
#include "site/curl_support.h"

#include <cstdio>
#include <mutex>
#include <sstream>

namespace jx::site::detail {

void ensure_curl_global() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void restrict_protocols(CURL* curl, bool secure) {
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // When the first address is https, redirects may only go to https.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

std::string to_netscape_line(const Cookie& c) {
    std::string domain = c.domain;
    // The second field tells libcurl whether subdomains match, taken from the leading dot.
    const bool tailmatch = !domain.empty() && domain.front() == '.';
    std::ostringstream out;
    if (c.http_only) out << "#HttpOnly_";
    out << domain << '\t' << (tailmatch ? "TRUE" : "FALSE") << '\t' << (c.path.empty() ? "/" : c.path) << '\t'
        << (c.secure ? "TRUE" : "FALSE") << '\t' << c.expires << '\t' << c.name << '\t' << c.value;
    return out.str();
}

bool from_netscape_line(const std::string& in, Cookie& out) {
    std::string line = in;
    bool http_only = false;
    static const std::string kHttpOnly = "#HttpOnly_";
    // "#HttpOnly_" lines are cookies; any other line starting with "#" and empty lines are
    // comments.
    if (line.compare(0, kHttpOnly.size(), kHttpOnly) == 0) {
        http_only = true;
        line.erase(0, kHttpOnly.size());
    } else if (line.empty() || line.front() == '#') {
        return false;
    }
    std::vector<std::string> f;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    // Six fields are accepted as a cookie with an empty value; domain and name must be non-empty.
    if (f.size() < 6 || f.size() > 7 || f[0].empty() || f[5].empty()) return false;
    Cookie c;
    c.domain = f[0];
    const bool tailmatch = f[1] == "TRUE";
    // The tailmatch flag, not the written domain, decides whether the stored domain gets a leading
    // dot.
    if (tailmatch && c.domain.front() != '.') c.domain.insert(0, ".");
    if (!tailmatch && c.domain.front() == '.') c.domain.erase(0, 1);
    c.path = f[2].empty() ? "/" : f[2];
    c.secure = f[3] == "TRUE";
    try {
        c.expires = std::stoll(f[4]);
    } catch (...) {
        return false;
    }
    c.name = f[5];
    c.value = f.size() == 7 ? f[6] : std::string();
    c.http_only = http_only;
    out = std::move(c);
    return true;
}

CookieLoan::CookieLoan(CURL* curl, CookieStore& store) : curl_(curl), store_(store), lent_(store.list()) {
    // The empty file name turns on the cookie engine without reading any file.
    curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");  // switches the engine on, reads no file
    for (const Cookie& c : lent_) curl_easy_setopt(curl_, CURLOPT_COOKIELIST, to_netscape_line(c).c_str());
}

void CookieLoan::give_back() {
    curl_slist* list = nullptr;
    // Without the engine's list, nothing goes back and the store keeps its cookies unchanged.
    if (curl_easy_getinfo(curl_, CURLINFO_COOKIELIST, &list) != CURLE_OK) return;
    std::vector<Cookie> after;
    for (curl_slist* p = list; p; p = p->next) {
        Cookie c;
        if (p->data && from_netscape_line(p->data, c)) after.push_back(std::move(c));
    }
    curl_slist_free_all(list);
    // `lent_` is the snapshot from construction, so apply_transfer can tell what this transfer
    // changed.
    store_.apply_transfer(lent_, after);
}

std::string escape_target(const std::string& target) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (char ch : target) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Example: a space (0x20) becomes "%20" and byte 0xE9 becomes "%E9".
        if (c <= 0x20 || c >= 0x7f) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

bool content_range(CURL* curl, long long& first, long long& whole) {
    curl_header* h = nullptr;
    if (curl_easy_header(curl, "Content-Range", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h || !h->value)
        return false;
    long long a = -1, b = -1;
    char star = 0;
    // Example: "bytes 100-199/1000" gives first 100 and whole 1000; a total of "*" fails this
    // numeric pattern and falls to the next one.
    if (std::sscanf(h->value, "bytes %lld-%lld/%lld", &a, &b, &whole) == 3) {
        first = a;
        return true;
    }
    if (std::sscanf(h->value, "bytes %lld-%lld/%c", &a, &b, &star) == 3 && star == '*') {
        first = a;
        whole = -1;
        return true;
    }
    return false;
}

}  // namespace jx::site::detail
