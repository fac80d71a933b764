#pragma once
// An INI text with the observable behaviour of the Windows profile functions:
// section and key names are looked up without letter case, one value per
// line, a new section is appended at the end of the file, a new key at the
// end of its section, and every other line is kept as it was.
//
// The document holds bytes as they are on disk (GBK for the settings file);
// callers convert names and values.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jx {

class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::string_view bytes);

    // The value of the first matching key of the first matching section,
    // trimmed of blanks and of one pair of surrounding double quotes.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;

    // Stores a value (a line break in it is cut off there: one value per line).
    void set(std::string_view section, std::string_view key, std::string_view value);

    std::string bytes() const;

private:
    struct Line {
        std::string text;   // without the line ending
        std::string eol;    // "\r\n", "\n" or "" for a last line without one
    };
    std::vector<Line> lines_;

    // Index of the section header line, or npos.
    size_t find_section(std::string_view section) const;
    // End (exclusive) of the section that starts at header index `h`.
    size_t section_end(size_t h) const;
    std::string default_eol() const;
};

}  // namespace jx
