#pragma once
// The site's version document and configuration document.
#include <string>
#include <vector>

namespace jx::site {

// Text of a key of /wothome/xml/version.xml ("version/jxbbh", …); a fresh
// fetch each call, empty on any failure.
std::string version_value(const std::string& key);
// Same lookup in a document already fetched (tests, and callers that hold one).
std::string version_value_in(const std::string& document, const std::string& key);

// True when HEAD of /wothome/xml/version.xml answers 200.
bool site_reachable();

// One linked value of the configuration document: "caption" or "caption|link".
struct LinkedValue {
    std::string text;                 // whole value (UTF-8)
    std::vector<std::string> fields;  // split at every "|" (empty when no "|")
    bool linked = false;              // the value had a "|"
    std::string shown() const { return linked ? (fields.empty() ? std::string() : fields[0]) : text; }
    std::string link() const { return fields.size() > 1 ? fields[1] : std::string(); }
};

// What /wothome/xml/config.xml gives the main window.
struct SiteConfig {
    LinkedValue picture;     // <img>
    LinkedValue group;       // <HomeAd>
    LinkedValue top_advert;  // <TopAd>
    std::string privilege;   // <wotpl>
    // Width of the top advert label: 7 × the GBK byte length of its caption.
    int top_advert_width() const;
};

// Parses the configuration document text (UTF-8).
SiteConfig parse_site_config(const std::string& document);
// Fetches and parses it; an unreachable site gives an empty SiteConfig.
SiteConfig fetch_site_config();
// The raw configuration document (UTF-8), empty when the site is down.
std::string fetch_site_config_text();

}  // namespace jx::site
