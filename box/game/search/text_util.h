#pragma once
// Small text helpers of the search's readers (internal).
#include <cstdint>
#include <string>
#include <string_view>

namespace jx::box::game::search::detail {

// Appends one code point as UTF-8 (surrogates and out-of-range values become U+FFFD).
void append_utf8(std::string& out, std::uint32_t cp);

// UTF-16 code units to UTF-8; pairs of surrogates are joined, a lone
// surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Little-endian UTF-16 bytes to UTF-8 (an odd last byte is dropped).
std::string utf16le_bytes_to_utf8(std::string_view bytes);

// Upper-cased form used to compare names the way Windows does (without letter
// case); ASCII directly, other text through Unicode upper-casing.
std::string fold_case(std::string_view utf8);
bool equal_nocase(std::string_view a, std::string_view b);

}  // namespace jx::box::game::search::detail
