#pragma once
// Small byte-string helpers shared across the programs.
#include <string>
#include <string_view>

namespace jx {

// Replaces every occurrence of `from` (not empty) by `to`, left to right;
// replaced text is not searched again.
void replace_all(std::string& s, std::string_view from, std::string_view to);

// The value of one hexadecimal digit (either case); -1 for any other byte.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace jx
