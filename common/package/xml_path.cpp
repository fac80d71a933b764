#include "common/package/xml_path.h"

#include <charconv>
#include <string>

namespace jx::xml {

pugi::xml_node nth_child(pugi::xml_node node, int n) {
    if (n < 1) return {};
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (--n == 0) return c;
    }
    return {};
}

int child_count(pugi::xml_node node) {
    int n = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element) ++n;
    return n;
}

pugi::xml_node select(const pugi::xml_document& doc, std::string_view path) {
    size_t pos = 0;
    bool first = true;
    pugi::xml_node cur;
    while (pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string_view seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        if (first) {
            cur = doc.document_element();
            if (!cur || seg != cur.name()) return {};
            first = false;
        } else if (!seg.empty() && seg.front() == '@') {
            int n = 0;
            auto [p, ec] = std::from_chars(seg.data() + 1, seg.data() + seg.size(), n);
            if (ec != std::errc() || p != seg.data() + seg.size()) return {};
            cur = nth_child(cur, n);
        } else {
            cur = cur.child(std::string(seg).c_str());
        }
        if (!cur) return {};
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return cur;
}

}  // namespace jx::xml
