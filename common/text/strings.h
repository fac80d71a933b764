#pragma once
// Small byte-string helpers shared across the programs.
#include <string>
#include <string_view>

namespace jx {

// Replaces every occurrence of `from` (not empty) by `to`, left to right;
// replaced text is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

}  // namespace jx
