#pragma once
// The display title of a plug-in's detail page: the text of its first h6
// element, cut to 49 bytes of GBK plus "..." when it is 50 bytes or longer.
#include <string>
#include <string_view>

namespace jx::box::web {

// True when the address is a plug-in's detail page ("view.php?" at its
// second character or later).
bool is_detail_page(std::string_view address);

// The title out of a page body in GBK; UTF-8, empty when the page has no h6
// element.
std::string title_from_page(std::string_view gbk_body);

// A GBK text of 50 bytes or more cut to its first 49 bytes plus "..."; a
// double-byte character is never cut in half (it goes whole to the cut-off
// part). Shorter texts stay as they are.
std::string cut_gbk_title(std::string_view gbk);

// Fetches the page (GET, no conversion) and gives its title.
std::string page_title(const std::string& address);

}  // namespace jx::box::web
