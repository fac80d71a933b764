#pragma once
// Pieces shared by the request, the downloader and the cookie store: the
// process-wide libcurl set-up, the protocol limits every handle gets, and the
// hand-over of the shared cookie store to one easy handle and back.
#include <curl/curl.h>

#include <string>
#include <vector>

#include "site/cookie_store.h"

namespace jx::site::detail {

// curl_global_init once per process (thread-safe).
void ensure_curl_global();

// Only http and https, for the first request and for every redirect; a
// request that starts secure is never redirected to plain http.
void restrict_protocols(CURL* curl, bool secure);

// Connect time-out of every request, in seconds.
inline constexpr long kConnectTimeoutSeconds = 15;

// Lends the cookies of the shared store to one transfer: the store's cookies
// go into the handle's cookie engine before the transfer, and what the site
// set or removed goes back into the store afterwards.
class CookieLoan {
public:
    CookieLoan(CURL* curl, CookieStore& store);
    // Takes the engine's cookies back into the store (call after perform).
    void give_back();

private:
    CURL* curl_;
    CookieStore& store_;
    std::vector<Cookie> lent_;
};

// One line of a Netscape cookie file (libcurl's format) and back.
std::string to_netscape_line(const Cookie& c);
bool from_netscape_line(const std::string& line, Cookie& out);

// Percent-escapes the bytes of a request target that libcurl would refuse
// (controls, spaces, bytes above 0x7f), leaving the rest as written.
std::string escape_target(const std::string& target);

// The first byte "a" and the whole length "c" of the answer's
// "Content-Range: bytes a-b/c" (c is -1 for "*"); false when the header is
// missing or unreadable. Resumed downloads check it against what they asked.
bool content_range(CURL* curl, long long& first, long long& whole);

}  // namespace jx::site::detail
