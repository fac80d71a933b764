#pragma once
// The site operations the shell uses, as replaceable functions: the box uses
// the real ones of site; tests may put their own in place.
#include <functional>
#include <string>

#include "common/region.h"

namespace jx::box {

struct SiteAccess {
    // Text of a key of the version document, a fresh fetch each call.
    std::function<std::string(const std::string& key)> version_value;
    // True when the version document answers a HEAD request with 200.
    std::function<bool()> site_reachable;
    // The configuration document (UTF-8), empty when the site is down.
    std::function<std::string()> fetch_site_config_text;
    // Body of a GET (pictures of the configuration document), empty on failure.
    std::function<std::string(const std::string& url)> fetch;
    // True when a HEAD request for the address answers 200.
    std::function<bool(const std::string& url)> url_reachable;
    // Site base address + path ("/wothome/html/help/"…).
    std::function<std::string(const std::string& path)> site_url;

    // The site's pages the box shows, on site_url: the help page of the home
    // button and the menu, and the catalogue's start page of a region.
    std::string home_page() const;
    std::string catalogue_page(Region region) const;

    // The functions of site.
    static SiteAccess real();
};

}  // namespace jx::box
