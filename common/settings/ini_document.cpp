/*
 * Splits INI bytes into lines that each keep their own line ending, so bytes() gives back the
 * input exactly until set() changes something. Lookups go header by header: find_section takes the
 * first header whose name matches without case, section_end runs to the next header, and line_key
 * and line_value parse the entries between them. set() uses the same lookup, then rewrites the
 * matching line, inserts a key after the section's last non-blank line, or appends a new section
 * at the end.
 */
#include "common/settings/ini_document.h"

#include <cctype>

namespace jx {

namespace {

constexpr size_t npos = std::string::npos;

// Strips only spaces and tabs; a stray '\r' inside a line is kept.
std::string_view trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// ASCII letters compare without case; bytes of multi-byte GBK characters
// compare exactly (Chinese has no case). A GBK trail byte can fall into the
// ASCII letter range, so the lead byte's pair is compared as it is.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Bytes from 0x81 up start a two-byte pair that is compared as is; bytes up to 0x80 go
        // through tolower.
        if (x >= 0x81) {
            if (x != y || i + 1 >= a.size() || a[i + 1] != b[i + 1]) return false;
            ++i;
            continue;
        }
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// Section name of a header line "[name]", or nullopt.
std::optional<std::string_view> header_name(std::string_view line) {
    auto t = trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    auto close = t.find(']');
    if (close == npos) return std::nullopt;
    // The name is the text between '[' and the first ']', trimmed, and anything after ']' is
    // ignored, so "[ 游戏 ] ;x" names "游戏".
    return trim(t.substr(1, close - 1));
}

// Key of a line "key=value" (nullopt for comments, blanks and headers).
std::optional<std::string_view> line_key(std::string_view line) {
    auto t = trim(line);
    // A line without '=' is neither key nor comment; lookups pass over it.
    if (t.empty() || t.front() == ';' || t.front() == '[') return std::nullopt;
    auto eq = t.find('=');
    if (eq == npos) return std::nullopt;
    return trim(t.substr(0, eq));
}

// Called only on lines that line_key accepted, so '=' is present. One pair of matching double or
// single quotes is removed: 'a b' gives a b, while "a' stays as it is.
std::string_view line_value(std::string_view line) {
    auto eq = line.find('=');
    auto v = trim(line.substr(eq + 1));
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

IniDocument::IniDocument(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A '\r' just before '\n' moves into eol, and a last piece without '\n' gets an empty eol.
        // Input ending in '\n' makes no trailing empty line, and empty input makes no lines.
        size_t nl = bytes.find('\n', pos);
        Line line;
        if (nl == npos) {
            line.text = std::string(bytes.substr(pos));
            pos = bytes.size();
        } else {
            size_t end = nl;
            if (end > pos && bytes[end - 1] == '\r') {
                --end;
                line.eol = "\r\n";
            } else {
                line.eol = "\n";
            }
            line.text = std::string(bytes.substr(pos, end - pos));
            pos = nl + 1;
        }
        lines_.push_back(std::move(line));
    }
}

size_t IniDocument::find_section(std::string_view section) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = header_name(lines_[i].text);
        // Only the first matching header counts; keys in a later section of the same name are
        // never read or written.
        if (name && iequals(*name, trim(section))) return i;
    }
    return npos;
}

size_t IniDocument::section_end(size_t h) const {
    size_t i = h + 1;
    while (i < lines_.size() && !header_name(lines_[i].text)) ++i;
    return i;
}

std::string IniDocument::default_eol() const {
    for (const auto& l : lines_)
        if (!l.eol.empty()) return l.eol;
    // An empty document, or a single line without an ending, gives "\r\n".
    return "\r\n";
}

std::optional<std::string> IniDocument::value(std::string_view section, std::string_view key) const {
    size_t h = find_section(section);
    if (h == npos) return std::nullopt;
    size_t end = section_end(h);
    for (size_t i = h + 1; i < end; ++i) {
        auto k = line_key(lines_[i].text);
        if (k && iequals(*k, trim(key))) return std::string(line_value(lines_[i].text));
    }
    return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // A value of "a\r\nb" is stored as "a".
    value = value.substr(0, value.find_first_of("\r\n"));
    const std::string eol = default_eol();
    // A replaced entry loses its old spacing and its key's letter case, since the whole line is
    // rebuilt as key=value.
    const std::string entry = std::string(trim(key)) + "=" + std::string(value);
    size_t h = find_section(section);
    if (h == npos) {
        // A last line without an ending gets one, so the new header starts on a line of its own.
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
        lines_.push_back({"[" + std::string(trim(section)) + "]", eol});
        lines_.push_back({entry, eol});
        return;
    }
    size_t end = section_end(h);
    // Starts at the header, so in an empty section the entry goes right after it. Comment lines
    // count as non-blank.
    size_t last_entry = h;
    for (size_t i = h + 1; i < end; ++i) {
        auto k = line_key(lines_[i].text);
        if (k && iequals(*k, trim(key))) {
            lines_[i].text = entry;
            return;
        }
        if (!trim(lines_[i].text).empty()) last_entry = i;
    }
    // After the last non-blank line of the section, so blank separators stay
    // between sections.
    if (lines_[last_entry].eol.empty()) lines_[last_entry].eol = eol;
    // With lines "[a]", "x=1", "", "[b]", setting a/y inserts "y=2" at index 2, before the blank
    // line.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last_entry + 1), Line{entry, eol});
}

std::string IniDocument::bytes() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

}  // namespace jx
