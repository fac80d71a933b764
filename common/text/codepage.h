#pragma once
// Conversions between UTF-8 and the Chinese code page GBK (code page 936).
//
// Inside the programs text is UTF-8; GBK is used exactly where bytes are kept
// in GBK on disk or on the wire (settings file, package descriptions, the
// registry, the site's pages). These helpers are the one place that converts.
#include <string>
#include <string_view>

namespace jx {

// UTF-8 bytes to GBK bytes. Empty input gives empty output; the result ends at
// the first zero byte of the input. Characters GBK cannot hold become "?".
std::string utf8_to_gbk(std::string_view utf8);

// Same conversion for a text already held as a string (used by url_decode).
std::string utf8_text_to_gbk(std::string_view utf8);

// GBK bytes to UTF-8 bytes. Invalid sequences become U+FFFD.
std::string gbk_to_utf8(std::string_view gbk);

// Percent-decoding byte by byte: "%" plus two hexadecimal digits becomes one
// byte; a "%" not followed by two hexadecimal digits stays as it is; "+" stays
// "+". With from_utf8 the decoded bytes are taken as UTF-8 and converted to GBK.
std::string url_decode(std::string_view text, bool from_utf8);

// Percent-encoding byte by byte: letters, digits and "-._~" stay, every other
// byte becomes "%XX" (upper-case digits). Used for form bodies and for names
// in addresses.
std::string url_encode(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Text kept as the bytes that came in (package descriptions, registry text,
// entry names): UTF-8 when the bytes are well-formed UTF-8, GBK otherwise.
// This is how such bytes are shown and how they become file names.
std::string legacy_to_utf8(std::string_view bytes);

// Length in bytes of the GBK form of a UTF-8 text (what the system measures
// when it counts "bytes").
std::size_t gbk_length(std::string_view utf8);

}  // namespace jx
