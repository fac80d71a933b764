#include "site/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "site/cookie_store.h"
#include "site/curl_support.h"
#include "common/text/strings.h"
#include "jx/build_config.h"

namespace jx::site {

namespace {

constexpr long kRequestTimeoutSeconds = 60;

const char* const kVerbs[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE", "TRACE", "CONNECT"};

int clamp_method(int method) { return (method < 0 || method > 7) ? 0 : method; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string trim(std::string_view s, std::string_view chars = " \t") {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(chars);
    return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> split(std::string_view s, std::string_view sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + sep.size();
    }
    return out;
}


// Position of `needle` in `hay` at or after `from` (0-based), ASCII letters
// compared without case when asked.
size_t find_text(std::string_view hay, std::string_view needle, size_t from, bool ignore_case) {
    if (from > hay.size()) return std::string_view::npos;
    if (!ignore_case) return hay.find(needle, from);
    if (needle.empty()) return from;
    auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(), needle.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    return it == hay.end() ? std::string_view::npos : static_cast<size_t>(it - hay.begin());
}

size_t start_index(int start) { return start <= 1 ? 0 : static_cast<size_t>(start - 1); }

// The agent a request announces: a "User-Agent:" line of the extra headers
// when there is one, else the default.
std::string user_agent(const std::string& extra) {
    if (lower(extra).find("user-agent:") == std::string::npos) return kDefaultUserAgent;
    std::string agent = trim(text_between(extra + "\r\n", "User-Agent:", "\r\n"));
    if (agent.empty()) {
        size_t colon = extra.find(':');
        std::string rest = colon == std::string::npos ? std::string() : extra.substr(colon + 1);
        // One header line only: the agent never carries line breaks.
        if (auto eol = rest.find_first_of("\r\n"); eol != std::string::npos) rest.erase(eol);
        agent = trim(rest);
    }
    return agent;
}

// Largest body one request keeps. The documents, answers and pictures the
// box asks for are far smaller; an answer that goes on and on ends the request
// as failed instead of growing until memory runs out.
constexpr size_t kMaxBodyBytes = 64u * 1024 * 1024;
// Largest header block kept (libcurl limits single lines; this limits their number).
constexpr size_t kMaxHeaderBytes = 1024 * 1024;

struct Response {
    std::string body;
    std::string headers;  // header block of the last response
    bool in_block = false;
    // Redirects to other hosts than the site's are refused (site_redirects_only).
    bool site_only = false;
    CURL* curl = nullptr;
    long status = 0;  // of the response whose headers arrive
};

bool redirect_allowed(Response& r, std::string_view line);

// libcurl's callbacks are C: no exception may leave them. Returning a count
// other than the one given makes libcurl end the transfer with an error.
size_t on_body(char* data, size_t size, size_t n, void* user) noexcept {
    const size_t bytes = size * n;
    auto* r = static_cast<Response*>(user);
    if (bytes > kMaxBodyBytes - r->body.size()) return 0;
    try {
        r->body.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
    const size_t bytes = size * n;
    auto* r = static_cast<Response*>(user);
    std::string_view line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    try {
        if (line.substr(0, 5) == "HTTP/") {
            // A new response (after a redirect or an interim answer) starts a new block.
            r->headers.clear();
            r->in_block = true;
            const size_t sp = line.find(' ');
            r->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        }
        if (r->site_only && !redirect_allowed(*r, line)) return 0;
        if (line.empty()) {
            r->in_block = false;
            return bytes;
        }
        if (r->in_block) {
            if (line.size() + 2 > kMaxHeaderBytes - r->headers.size()) return 0;
            r->headers.append(line);
            r->headers.append("\r\n");
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed url as written (not decoded); empty when absent.
std::string url_part(CURLU* u, CURLUPart what) {
    char* part = nullptr;
    if (curl_url_get(u, what, &part, 0) != CURLUE_OK || !part) return {};
    std::string out(part);
    curl_free(part);
    return out;
}

// The address the request goes to, built from the parts of `url` through
// libcurl's URL API: scheme (http when none is written), host, the port when
// one is written, path and query. A query stays a query also when the
// url has no path ("http://host:8080?page=2" asks for "/?page=2"). Bytes that
// may not stand in a request line (spaces, bytes above 0x7f) are
// percent-escaped; user name and fragment are never sent. Empty when the url
// cannot be parsed or names another scheme than http or https.
std::string request_address(const std::string& url) {
    UrlHandle u(curl_url());
    if (!u) return {};
    std::string escaped = detail::escape_target(url);
    // A text without "scheme://" is plain http (libcurl's own default would be https).
    const size_t sep = escaped.find("://");
    const bool has_scheme =
        sep != std::string::npos && sep > 0 && std::isalpha(static_cast<unsigned char>(escaped[0])) &&
        std::all_of(escaped.begin(), escaped.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!has_scheme) escaped.insert(0, "http://");
    if (curl_url_set(u.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    const std::string scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    if ((scheme != "http" && scheme != "https") || url_part(u.get(), CURLUPART_HOST).empty()) return {};
    // Parts that are never sent; path and query stay exactly as written.
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT})
        curl_url_set(u.get(), part, nullptr, 0);
    return url_part(u.get(), CURLUPART_URL);
}

// A "Location:" line of a redirect answer: its target, resolved against the
// address being asked, must be the site's. libcurl follows only once the
// header block has ended, so a refusal here comes before any request.
bool redirect_allowed(Response& r, std::string_view line) {
    if (r.status < 300 || r.status > 399 || line.size() < 9 || lower(line.substr(0, 9)) != "location:") return true;
    const std::string value = trim(line.substr(9));
    char* current = nullptr;
    curl_easy_getinfo(r.curl, CURLINFO_EFFECTIVE_URL, &current);
    const std::string target = resolve_url(current ? current : "", value);
    return !target.empty() && on_site(target);
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One request, over the connections of `connections` when given. False when
// it could not be made (nothing is filled then).
bool perform(const std::string& url, const HttpOptions& o, Response& out, long* status,
             CURLSH* connections = nullptr) {
    detail::ensure_curl_global();
    const int method = clamp_method(o.method);
    // The url also goes into the Referer line: a control character (a line
    // break from a site answer) would add header lines of its own.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return false;
    const std::string target = request_address(url);
    if (target.empty()) return false;
    const bool secure = target.compare(0, 8, "https://") == 0;

    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return false;
    CURL* h = curl.get();
    if (connections) curl_easy_setopt(h, CURLOPT_SHARE, connections);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    detail::restrict_protocols(h, secure);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, detail::kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string agent = user_agent(o.extra_headers);
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    // A direct connection unless a proxy is named: no proxy from the
    // environment. libcurl tunnels secure requests through the same proxy.
    const std::string proxy = o.proxy.empty() ? std::string() : "http://" + o.proxy;
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    if (!o.no_redirect) {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    }

    const std::string header_text = build_request_headers(url, method, o.extra_headers, o.cookies);
    curl_slist* raw_list = nullptr;
    for (const std::string& line : split(header_text, "\r\n"))
        if (!line.empty()) raw_list = curl_slist_append(raw_list, line.c_str());
    raw_list = curl_slist_append(raw_list, "Expect:");  // no 100-continue round trip
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw_list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    const std::string& body = !o.body_bytes.empty() ? o.body_bytes : o.body_text;
    switch (method) {
    case 0:
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
    case 1:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        break;
    case 2:
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        break;
    default:
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, kVerbs[method]);
        if (!body.empty() || method == 3) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
        }
        break;
    }

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &out);
    out.curl = h;
    out.site_only = o.site_redirects_only;

    // Cookies given by the caller replace the shared store for this request.
    std::unique_ptr<detail::CookieLoan> loan;
    if (!o.cookies) loan = std::make_unique<detail::CookieLoan>(h, CookieStore::instance());

    CURLcode rc = curl_easy_perform(h);
    if (loan) loan->give_back();
    if (rc != CURLE_OK) return false;
    if (status) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
    return true;
}

}  // namespace

std::string build_request_headers(const std::string& url, int method, const std::string& extra_headers,
                                  const std::optional<std::string>& cookies) {
    method = clamp_method(method);
    std::string text;
    if (!extra_headers.empty()) {
        text = extra_headers;
        if (text.find("Accept:") == std::string::npos) text += "\r\nAccept: */*";
    } else {
        text = "Accept: */*";
    }
    if (text.find("Referer:") == std::string::npos) text += "\r\nReferer: " + url;
    if (text.find("Accept-Language:") == std::string::npos) text += "\r\nAccept-Language: zh-cn";
    if (method == 1 && text.find("Content-Type:") == std::string::npos)
        text += "\r\nContent-Type: application/x-www-form-urlencoded";
    if (cookies && !cookies->empty()) {
        if (cookies->find("Cookie:") != std::string::npos) text += "\r\n" + *cookies;
        else text += "\r\nCookie: " + *cookies;
    }
    return text;
}

std::string cookies_from_headers(const std::string& raw_headers) {
    std::string out;
    for (const std::string& line : split(raw_headers, "\r\n")) {
        size_t sep = line.find(": ");
        if (sep == std::string::npos || line.compare(0, sep, "Set-Cookie") != 0 || sep != 10) continue;
        std::string cookie;
        if (line.find(';') == std::string::npos) {
            std::string rest = line;
            size_t p;
            while ((p = find_text(rest, "Set-Cookie:", 0, true)) != std::string::npos) rest.erase(p, 11);
            cookie = trim(rest);
        } else {
            cookie = trim(text_between(line, "Set-Cookie:", ";"));
        }
        out += cookie + "; ";
    }
    if (out.size() >= 2) out.resize(out.size() - 2);
    return out;
}

namespace {

std::string request_through(CURLSH* connections, const std::string& url, const HttpOptions& options) {
    Response r;
    if (!perform(url, options, r, nullptr, connections)) return {};
    if (options.returned_headers) *options.returned_headers = r.headers;
    if (options.returned_cookies) {
        std::string got = cookies_from_headers(r.headers);
        if (options.cookies && options.merge_cookies) got = merge_cookies(*options.cookies, got);
        *options.returned_cookies = got;
    }
    return std::move(r.body);
}

}  // namespace

std::string http_request(const std::string& url, const HttpOptions& options) {
    return request_through(nullptr, url, options);
}

struct HttpSession::Connections {
    CURLSH* share = nullptr;
    ~Connections() {
        if (share) curl_share_cleanup(share);
    }
};

HttpSession::HttpSession() : connections_(std::make_unique<Connections>()) {
    detail::ensure_curl_global();
    connections_->share = curl_share_init();
    // Only the connections are shared: each request still has a handle of its
    // own, so nothing else (cookies, options) carries from one to the next.
    if (connections_->share) curl_share_setopt(connections_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
}

HttpSession::~HttpSession() = default;

std::string HttpSession::request(const std::string& url, const HttpOptions& options) {
    return request_through(connections_->share, url, options);
}

bool url_reachable(const std::string& url) {
    HttpOptions o;
    o.method = 2;
    o.site_redirects_only = true;
    Response r;
    long status = 0;
    if (!perform(url, o, r, &status)) return false;
    return status == 200;
}

std::string text_between(std::string_view source, std::string_view left_in, std::string_view right_in, int start,
                         bool ignore_case) {
    std::string left(left_in), right(right_in);
    replace_all(left, "#引号", "\"");
    replace_all(right, "#引号", "\"");
    size_t l = find_text(source, left, start_index(start), ignore_case);
    if (l == std::string_view::npos) return {};
    size_t p = l + left.size();
    size_t r = find_text(source, right, p, ignore_case);
    if (r == std::string_view::npos) return {};
    return std::string(source.substr(p, r - p));
}

std::string text_before(std::string_view source, std::string_view marker, int start, bool ignore_case) {
    size_t p = find_text(source, marker, start_index(start), ignore_case);
    if (p == std::string_view::npos) return {};
    return std::string(source.substr(0, p));
}

std::string url_host(const std::string& url, bool keep_port) {
    std::string u = lower(url);
    if (u.empty() || u.back() != '/') u += '/';
    if (u.compare(0, 8, "https://") != 0 && u.find("http://") == std::string::npos) u = "http://" + u;
    size_t scheme = u.find("https://");
    size_t begin;
    if (scheme == 0) {
        begin = 8;
    } else {
        scheme = u.find("http://");
        begin = scheme + 7;
    }
    size_t end = u.find('/', begin);
    std::string host = u.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!keep_port) {
        if (auto colon = host.find(':'); colon != std::string::npos) host.erase(colon);
    }
    return host;
}

int url_port(const std::string& url) {
    std::string host = url_host(url, true);
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        std::string digits;
        for (size_t i = colon + 1; i < host.size() && std::isdigit(static_cast<unsigned char>(host[i])); ++i)
            digits += host[i];
        if (digits.empty() || digits.size() > 5) return 0;
        return std::atoi(digits.c_str());
    }
    return lower(url.substr(0, 5)) == "https" ? 443 : 80;
}

std::string url_path(const std::string& url) {
    std::string host = url_host(url);
    size_t h = find_text(url, host, 0, true);
    if (h == std::string::npos) return "/";
    size_t slash = url.find('/', h);
    if (slash == std::string::npos) return "/";
    return url.substr(slash);
}

std::string url_site_root(const std::string& url) {
    const std::string prefix = text_before(url, "//");
    std::string work = url;
    const bool mms = prefix == "mms:";
    if (mms) replace_all(work, "mms:", "http:");
    CURLU* u = curl_url();
    if (!u) return {};
    std::string result;
    if (curl_url_set(u, CURLUPART_URL, work.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            result = mms ? std::string("mms://") + host : std::string(scheme) + "://" + host;
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return result;
}

std::string url_origin(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string result;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            result = std::string(scheme) + "://" + host;
            if (curl_url_get(u, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) result += std::string(":") + port;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return result;
}

bool has_scheme(std::string_view url) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (url.empty() || !alpha(url.front())) return false;
    for (size_t i = 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == ':') return true;
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

std::string resolve_url(const std::string& base, const std::string& reference) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string result;
    char* full = nullptr;
    // The base is parsed first, so that setting the reference resolves it
    // against the base (RFC 3986), as libcurl does for a redirect.
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full)
        result = full;
    curl_free(full);
    curl_url_cleanup(u);
    return result;
}

std::string merge_cookies(const std::string& old_cookies, const std::string& new_cookies) {
    auto items = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        std::vector<std::string> out;
        for (std::string& item : split(text, ";"))
            if (!item.empty()) out.push_back(std::move(item));
        return out;
    };
    auto name_of = [](const std::string& item) { return trim(item.substr(0, item.find('='))); };

    std::vector<std::string> merged = items(new_cookies);
    for (const std::string& old : items(old_cookies)) {
        const std::string name = name_of(old);
        bool present = std::any_of(merged.begin(), merged.end(),
                                   [&](const std::string& m) { return name_of(m) == name; });
        if (!present) merged.push_back(old);
    }
    std::vector<std::string> kept;
    for (const std::string& item : merged) {
        if (item.size() >= 8 && item.compare(item.size() - 8, 8, "=deleted") == 0) continue;
        if (std::find(kept.begin(), kept.end(), item) != kept.end()) continue;  // repeated item
        kept.push_back(item);
    }
    std::string out;
    for (const std::string& item : kept) {
        if (!out.empty()) out += "; ";
        out += item;
    }
    return out;
}

std::string site_base() {
    std::string base;
    if (const char* env = std::getenv("JXBOX_SITE_BASE"); env && *env) base = env;
    else base = jx::build::kSiteBase;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

namespace {

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;  // the effective port ("80" for plain http without one)
    bool port_written = false;
};

bool parse_origin(const std::string& url, Origin& out) {
    if (url.empty() || std::any_of(url.begin(), url.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
        }))
        return false;
    UrlHandle u(curl_url());
    if (!u) return false;
    if (curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    out.scheme = lower(url_part(u.get(), CURLUPART_SCHEME));
    if (out.scheme != "http" && out.scheme != "https") return false;
    out.host = lower(url_part(u.get(), CURLUPART_HOST));
    if (out.host.empty()) return false;
    out.port = url_part(u.get(), CURLUPART_PORT);
    out.port_written = !out.port.empty();
    if (!out.port_written) {
        char* port = nullptr;
        if (curl_url_get(u.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port) out.port = port;
        curl_free(port);
    }
    return !out.port.empty();
}

bool same_site(const Origin& a, const Origin& site) {
    if (a.host != site.host) return false;
    if (site.scheme == "https" && a.scheme != "https") return false;
    if (a.scheme == site.scheme) return a.port == site.port;
    // An http site's address on https at the same host, both on their default ports.
    return !a.port_written && !site.port_written;
}

}  // namespace

bool on_site(const std::string& url, const std::string& base) {
    Origin a, site;
    return parse_origin(url, a) && parse_origin(base, site) && same_site(a, site);
}

bool on_site(const std::string& url) { return on_site_or_listed(url, site_base()); }

bool on_site_or_listed(const std::string& url, const std::string& base) {
    Origin a;
    if (!parse_origin(url, a)) return false;
    Origin site;
    if (parse_origin(base, site) && same_site(a, site)) return true;
    // The build's further hosts of the site, separated by ";" or spaces.
    for (const std::string& item : split(jx::build::kSiteExtraHosts, ";")) {
        const std::string host = trim(item);
        if (!host.empty() && parse_origin(host, site) && same_site(a, site)) return true;
    }
    return false;
}

std::string site_url(std::string_view path) {
    std::string p(path);
    if (!p.empty() && p.front() != '/') p.insert(0, "/");
    return site_base() + p;
}

}  // namespace jx::site
