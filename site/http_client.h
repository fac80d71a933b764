#pragma once
// The box's one synchronous HTTP operation and the text and URL helpers that
// its callers use. Built on libcurl, one easy handle per call (a session lets
// calls one after another share a connection); only http and https are
// requested, TLS is verified, and every request has a connect and a
// total time-out.
//
// Texts are byte strings: the site's pages and answers are GBK, and callers
// convert bodies themselves.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jx::site {

// Arguments 2 to 11 of a request; all have the defaults the box relies on.
struct HttpOptions {
    // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
    // anything else is GET.
    int method = 0;
    std::string body_text;
    // Cookie text to send instead of the shared cookie store's.
    std::optional<std::string> cookies;
    // Filled with the cookies the response set (merged with `cookies`).
    std::string* returned_cookies = nullptr;
    // Further header lines separated by "\r\n", without a trailing "\r\n".
    std::string extra_headers;
    // Filled with the raw response header block (status line and header lines,
    // "\r\n" separators).
    std::string* returned_headers = nullptr;
    // True: a redirect answer is returned as it is, not followed.
    bool no_redirect = false;
    // Body bytes; take precedence over body_text when not empty.
    std::string body_bytes;
    // "host:port" of a proxy; empty for a direct connection.
    std::string proxy;
    bool merge_cookies = true;
    // True: a redirect is followed only to an address of the site
    // (on_site); one elsewhere fails the request before it is made.
    bool site_redirects_only = false;
};

inline constexpr const char* kDefaultUserAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Performs the request and returns the body. A request that could not be made
// gives empty bytes and leaves the out-arguments as they were; so does an
// answer whose body grows beyond 64 MiB (an answer that never ends).
std::string http_request(const std::string& url, const HttpOptions& options = {});

// Requests made one after another from one thread that may go over the same
// connection, when the site keeps it open: each is made exactly as
// http_request makes it, but the connection of one is left open for the next,
// and the session closes what it holds when it is destroyed. Not for two
// threads at once; give each thread its own.
class HttpSession {
public:
    HttpSession();
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    std::string request(const std::string& url, const HttpOptions& options = {});

private:
    struct Connections;
    std::unique_ptr<Connections> connections_;
};

// The header text the request sends (exposed for tests): see http_request.
std::string build_request_headers(const std::string& url, int method, const std::string& extra_headers,
                                  const std::optional<std::string>& cookies);

// Cookies set by a raw response header block ("a=1; b=2").
std::string cookies_from_headers(const std::string& raw_headers);

// True when a HEAD request for the url answers 200; redirects are followed
// only on the site (on_site).
bool url_reachable(const std::string& url);

// Text between the first `left` at or after `start` (1-based; 0 means 1) and
// the next `right`; "#引号" in a marker stands for a double quote. Empty when
// a marker is missing.
std::string text_between(std::string_view source, std::string_view left, std::string_view right,
                         int start = 1, bool ignore_case = false);
// Text in front of the first `marker` at or after `start`, or empty.
std::string text_before(std::string_view source, std::string_view marker, int start = 1,
                        bool ignore_case = false);

std::string url_host(const std::string& url, bool keep_port = false);
int url_port(const std::string& url);
std::string url_path(const std::string& url);
// Scheme + "://" + host of a url (no port, no path); empty when it cannot be parsed.
std::string url_site_root(const std::string& url);
// Scheme + "://" + host, with ":port" when the url names a port: the root
// that a relative redirect target ("/uploads/a.jxw") is completed with, so a
// site on a port of its own keeps it. Empty when the url cannot be parsed.
std::string url_origin(const std::string& url);
// True when the text starts with a scheme (letters, digits, "+", "-" and "."
// after a first letter, then ":"): an absolute address, not a reference
// relative to another.
bool has_scheme(std::string_view url);
// A reference ("/uploads/a.jxw", "a.jxw", "//host/a.jxw", "?x") resolved
// against the address it came from, as a browser does; spaces and bytes
// above 0x7f are percent-escaped. An absolute reference replaces the base.
// Empty when either cannot be parsed.
std::string resolve_url(const std::string& base, const std::string& reference);

std::string merge_cookies(const std::string& old_cookies, const std::string& new_cookies);

// The site base address: JXBOX_SITE_BASE when set, else the build's setting.
// No trailing "/".
std::string site_base();
// site_base() + path (path starting with "/").
std::string site_url(std::string_view path);

// True when `url` is an address of the site: an http or https address whose
// host (compared without case), scheme and port are those of site_base(), or
// of one of the hosts the build lists for the site (kSiteExtraHosts). An
// https site is never left for http; an http site's address may be https on
// the same host when both name no port. Parsed as a whole (never a search
// for text inside it); false for anything that cannot be parsed. The box
// asks this before any request for a download, a redirect target, an update
// link, a page title or the effect archive.
bool on_site(const std::string& url);
// The same rule against a given site base only (tests; a redirect kept on
// its request's own origin).
bool on_site(const std::string& url, const std::string& site_base);
// The rule of on_site(url) against a given site base and the build's listed
// hosts: the updater, whose site base may come from its caller.
bool on_site_or_listed(const std::string& url, const std::string& site_base);

}  // namespace jx::site
