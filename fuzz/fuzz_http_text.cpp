// Response header blocks and Set-Cookie lines from the site, and the text and
// URL helpers applied to site answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "site/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string cookies = jx::site::cookies_from_headers(text);
    (void)jx::site::merge_cookies("a=1; b=2", cookies);
    (void)jx::site::merge_cookies(cookies, text);
    (void)jx::site::text_between(text, "location: ", "\r\n");
    (void)jx::site::text_before(text, "|");
    const std::string url = text.substr(0, 512);
    (void)jx::site::url_host(url, true);
    (void)jx::site::url_port(url);
    (void)jx::site::url_path(url);
    (void)jx::site::url_site_root(url);
    (void)jx::site::url_origin(url);
    return 0;
}
