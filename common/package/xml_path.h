#pragma once
// The path notation in which the box and the installer name elements of the
// registry and of package descriptions: segments separated by "/", the first
// one the root element's name; later ones either "@n" (the n-th child element,
// from 1) or an element name (the first child element with exactly that name).
#include <pugixml.hpp>

#include <string_view>

namespace jx::xml {

// The element a path selects, or an empty node.
pugi::xml_node select(const pugi::xml_document& doc, std::string_view path);

// The n-th (from 1) child element of a node, or an empty node.
pugi::xml_node nth_child(pugi::xml_node node, int n);

// Number of child elements.
int child_count(pugi::xml_node node);

}  // namespace jx::xml
