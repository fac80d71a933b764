/*
 * Fetches the site's version and configuration documents with http_request and reads values from
 * them. A version lookup parses the XML with pugixml, walks a slash-separated key down from the
 * root element, and turns the found text into UTF-8 when needed. The configuration is not parsed
 * as XML: each value is the text between a literal tag pair, split at "|" into caption and link.
 */
#include "site/remote_docs.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstdlib>

#include "site/http_client.h"
#include "common/site_paths.h"
#include "common/text/codepage.h"

namespace jx::site {

namespace {

constexpr const char* kVersionPath = site_paths::kVersionDocument;
constexpr const char* kConfigPath = site_paths::kConfigDocument;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The encoding named by the document's XML declaration, lower case ("" when none).
std::string declared_encoding(const std::string& doc) {
    // Only a declaration that starts within the first nine bytes counts; one placed further into
    // the document is ignored.
    size_t start = doc.find("<?xml");
    if (start == std::string::npos || start > 8) return {};
    size_t end = doc.find("?>", start);
    if (end == std::string::npos) return {};
    std::string decl = doc.substr(start, end - start);
    size_t p = decl.find("encoding");
    if (p == std::string::npos) return {};
    // The value may be quoted with either kind of quote, and the closing quote must be the same
    // character as the opening one.
    p = decl.find_first_of("\"'", p);
    if (p == std::string::npos) return {};
    size_t q = decl.find(decl[p], p + 1);
    if (q == std::string::npos) return {};
    return lower(decl.substr(p + 1, q - p - 1));
}

bool chinese_code_page(const std::string& enc) {
    return enc == "gbk" || enc == "gb2312" || enc == "gb18030" || enc == "cp936" || enc == "x-gbk";
}

LinkedValue linked_value(std::string v) {
    LinkedValue out;
    // For example, "a|b|" gives the fields "a", "b" and "". A value without "|" leaves fields
    // empty, so shown() falls back to the whole text.
    out.linked = v.find('|') != std::string::npos;
    if (out.linked) {
        size_t start = 0;
        while (true) {
            size_t bar = v.find('|', start);
            out.fields.push_back(v.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
    }
    out.text = std::move(v);
    return out;
}

}  // namespace

std::string version_value_in(const std::string& document, const std::string& key) {
    if (document.empty() || key.empty()) return {};
    pugi::xml_document doc;
    // Element text passes through byte for byte; a document in a Chinese code
    // page is turned into UTF-8 below.
    if (!doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8)) return {};

    pugi::xml_node node = doc;
    size_t start = 0;
    bool first = true;
    // Walking "version/@2" over <version><a/><b>x</b></version> gives x. The first segment must
    // name the root element, "@n" picks the n-th element child, and any other segment picks the
    // first child with that name.
    while (start <= key.size()) {
        size_t slash = key.find('/', start);
        std::string seg = key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // An empty segment, from a leading, trailing or doubled "/", fails the whole lookup.
        if (seg.empty()) return {};
        if (first) {
            node = doc.document_element();
            if (!node || seg != node.name()) return {};
            first = false;
        } else if (seg[0] == '@') {
            char* endp = nullptr;
            long n = std::strtol(seg.c_str() + 1, &endp, 10);
            // A bare "@", or "@0", "@x" or "@2a", fails. Counting skips text and comment nodes; an
            // index past the last element leaves child null, which the check below turns into an
            // empty result.
            if (seg.size() < 2 || *endp != '\0' || n < 1) return {};
            pugi::xml_node child = node.first_child();
            for (; child; child = child.next_sibling()) {
                if (child.type() != pugi::node_element) continue;
                if (--n == 0) break;
            }
            node = child;
        } else {
            node = node.child(seg.c_str());
        }
        if (!node) return {};
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    std::string text = node.text().get();
    // The text is converted when the declaration names a Chinese code page, or when no declaration
    // does but the bytes are not valid UTF-8.
    if (chinese_code_page(declared_encoding(document)) || !is_valid_utf8(text)) text = gbk_to_utf8(text);
    return text;
}

std::string version_value(const std::string& key) {
    return version_value_in(http_request(site_url(kVersionPath)), key);
}

bool site_reachable() { return url_reachable(site_url(kVersionPath)); }

int SiteConfig::top_advert_width() const { return 7 * static_cast<int>(gbk_length(top_advert.shown())); }

SiteConfig parse_site_config(const std::string& document) {
    SiteConfig c;
    // Tags are matched as exact, case-sensitive text. A tag with attributes or in another case is
    // not found, which leaves that value empty and unlinked.
    c.picture = linked_value(text_between(document, "<img>", "</img>"));
    c.group = linked_value(text_between(document, "<HomeAd>", "</HomeAd>"));
    c.top_advert = linked_value(text_between(document, "<TopAd>", "</TopAd>"));
    c.privilege = text_between(document, "<wotpl>", "</wotpl>");
    return c;
}

std::string fetch_site_config_text() { return http_request(site_url(kConfigPath)); }

SiteConfig fetch_site_config() { return parse_site_config(fetch_site_config_text()); }

}  // namespace jx::site
