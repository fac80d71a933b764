/*
 * Reads a package description's fields by plain text search, lists its files through pugixml, and
 * fills in the version placeholder. field_text takes the text from the first start tag to the next
 * end tag. field then strips CDATA markers from Url and Summary only, and read_fields gathers six
 * fields this way. replace_placeholder edits the text in place and reports whether anything
 * changed.
 */
#include "common/package/description.h"

#include <pugixml.hpp>

#include "common/package/xml_path.h"
#include "common/text/codepage.h"
#include "common/text/strings.h"

namespace jx::package {

// Example: for "<ID>a</ID>", start becomes 4 and end 5, giving "a". A missing end tag also gives
// empty.
std::string field_text(std::string_view description, std::string_view name) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    size_t start = description.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    size_t end = description.find(close, start);
    if (end == std::string_view::npos) return {};
    return std::string(description.substr(start, end - start));
}

std::string strip_cdata(std::string_view text) {
    std::string s(text);
    replace_all(s, "<![CDATA[", "");
    replace_all(s, "]]>", "");
    return s;
}

std::string field(std::string_view description, std::string_view name) {
    std::string v = field_text(description, name);
    if (name == "Url" || name == "Summary") v = strip_cdata(v);
    return v;
}

std::vector<std::string> file_list(std::string_view description) {
    std::vector<std::string> out;
    pugi::xml_document doc;
    // Bytes are taken as they are (GBK names stay GBK).
    if (!doc.load_buffer(description.data(), description.size(), pugi::parse_default, pugi::encoding_utf8))
        return out;
    pugi::xml_node list = xml::select(doc, "Package/FileList");
    for (pugi::xml_node c = list.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) out.emplace_back(c.attribute("Name").value());
    return out;
}

bool replace_placeholder(std::string& description, std::string_view game_version) {
    const std::string before = description;
    // The GBK form wins: when it occurs, the UTF-8 form is left alone, and the version is
    // converted to GBK so the text keeps one encoding.
    if (description.find(kVersionPlaceholderGbk) != std::string::npos) {
        replace_all(description, kVersionPlaceholderGbk, utf8_to_gbk(game_version));
    } else if (is_valid_utf8(description)) {
        replace_all(description, kVersionPlaceholder, game_version);
    }
    // Comparing with the copy also returns false when the version text equals the placeholder
    // itself.
    return description != before;
}

Fields read_fields(std::string_view d) {
    return {field(d, "ID"), field(d, "Name"), field(d, "Version"), field(d, "Author"), field(d, "Url"),
            field(d, "Summary")};
}

}  // namespace jx::package
