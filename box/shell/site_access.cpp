/*
 * Builds the site's pages from site_url and fills a SiteAccess with lambdas that forward to the
 * site module's free functions.
 */
#include "box/shell/site_access.h"

#include "common/site_paths.h"
#include "site/http_client.h"
#include "site/remote_docs.h"

namespace jx::box {

// With no site_url set, both page helpers give an empty string rather than calling an empty
// std::function, which would throw std::bad_function_call.
std::string SiteAccess::home_page() const { return site_url ? site_url(site_paths::kHelp) : std::string(); }

std::string SiteAccess::catalogue_page(Region region) const {
    return site_url ? site_url(site_paths::catalogue(region)) : std::string();
}

SiteAccess SiteAccess::real() {
    SiteAccess s;
    s.version_value = [](const std::string& key) { return site::version_value(key); };
    s.site_reachable = [] { return site::site_reachable(); };
    s.fetch_site_config_text = [] { return site::fetch_site_config_text(); };
    s.fetch = [](const std::string& url) { return site::http_request(url); };
    s.url_reachable = [](const std::string& url) { return site::url_reachable(url); };
    s.site_url = [](const std::string& path) { return site::site_url(path); };
    return s;
}

}  // namespace jx::box
