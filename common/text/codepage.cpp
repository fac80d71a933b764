#include "common/text/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace jx {
namespace {

// Converts with iconv; an invalid or unconvertible input sequence is replaced
// by `replacement` and the input skipped by `skip` bytes so that one bad byte
// never loses the rest of the text.
std::string convert(const char* to, const char* from, std::string_view in,
                    std::string_view replacement) {
    if (in.empty()) return {};
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    out.reserve(in.size() * 2);
    std::vector<char> buf(4096);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = buf.data();
        size_t dst_left = buf.size();
        size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf.data(), buf.size() - dst_left);
        if (rc != static_cast<size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL: skip one byte (or one UTF-8 sequence) and mark it.
        // From UTF-8, a whole character that GBK lacks is skipped at once; a
        // broken sequence only as far as its continuation bytes go.
        size_t skip = 1;
        if (std::strcmp(from, "UTF-8") == 0) {
            unsigned char c = static_cast<unsigned char>(*src);
            size_t expected = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            while (skip < expected && skip < src_left && (static_cast<unsigned char>(src[skip]) & 0xC0) == 0x80) ++skip;
        }
        out.append(replacement);
        src += skip;
        src_left -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = buf.data();
    size_t dst_left = buf.size();
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buf.data(), buf.size() - dst_left);
    iconv_close(cd);
    return out;
}

std::string_view until_zero(std::string_view s) {
    auto pos = s.find('\0');
    return pos == std::string_view::npos ? s : s.substr(0, pos);
}

int hex_value(char c) {
    static const char digits[] = "0123456789ABCDEF";
    char up = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    for (int i = 0; i < 16; ++i)
        if (digits[i] == up) return i;
    return -1;
}

}  // namespace

std::string utf8_to_gbk(std::string_view utf8) {
    return convert("GBK", "UTF-8", until_zero(utf8), "?");
}

std::string utf8_text_to_gbk(std::string_view utf8) { return utf8_to_gbk(utf8); }

std::string gbk_to_utf8(std::string_view gbk) {
    // CP936 is the superset that Windows uses (it maps 0x80 to the euro sign).
    return convert("UTF-8", "CP936", until_zero(gbk), "\xEF\xBF\xBD");
}

std::string url_decode(std::string_view text, bool from_utf8) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int d1 = hex_value(text[i + 1]);
            int d2 = hex_value(text[i + 2]);
            if (d1 >= 0 && d2 >= 0) {
                out.push_back(static_cast<char>(16 * d1 + d2));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return from_utf8 ? utf8_text_to_gbk(out) : out;
}

std::string url_encode(std::string_view bytes) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        if (c < 0x80) n = 1;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) n = 2;
        else if ((c & 0xF0) == 0xE0) n = 3;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) n = 4;
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string legacy_to_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return gbk_to_utf8(bytes);
}

std::size_t gbk_length(std::string_view utf8) { return utf8_to_gbk(utf8).size(); }

}  // namespace jx
