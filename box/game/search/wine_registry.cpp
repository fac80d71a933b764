// Reader of the registry files of a Wine prefix (user.reg, system.reg):
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\User\\S-1-5-21-...
//   #arch=win64
//   [Software\\Wine\\Drives] 1700000000       key header, then a time stamp
//   #time=1da0...
//   "name"="text"                              REG_SZ
//   "name"=str(2):"%SystemRoot%\\x"            REG_EXPAND_SZ (str(7): multi-string)
//   "name"=dword:00000001
//   "name"=hex:00,01,\                         binary, continued on the next line
//     02
//   @="..."                                    the key's default value
//
// Strings escape '\' and '"' (key names '[' and ']') with a backslash, write
// control characters as \n, \t, ... or octal, and characters above 127 as
// \x followed by up to four hexadecimal digits of their UTF-16 code unit.
// A line that cannot be read (cut mid-way, an unknown form) is skipped; so is
// a last line without its line end.
#include <algorithm>
#include <unordered_map>

#include "box/game/search/folder_search.h"
#include "box/game/search/text_util.h"
#include "common/text/strings.h"

namespace jx::box::game::search {

namespace {

// Reads one escaped string starting at `pos` up to the unescaped `close`;
// `pos` ends after it. nullopt when the string is not closed on this line.
std::optional<std::string> read_string(std::string_view line, std::size_t& pos, char close) {
    std::u16string units;
    std::size_t i = pos;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == static_cast<unsigned char>(close)) {
            pos = i + 1;
            return detail::utf16_to_utf8(units);
        }
        if (c == '\\') {
            if (i + 1 >= line.size()) return std::nullopt;
            char e = line[i + 1];
            i += 2;
            switch (e) {
                case 'a': units.push_back(u'\a'); break;
                case 'b': units.push_back(u'\b'); break;
                case 'e': units.push_back(0x1B); break;
                case 'f': units.push_back(u'\f'); break;
                case 'n': units.push_back(u'\n'); break;
                case 'r': units.push_back(u'\r'); break;
                case 't': units.push_back(u'\t'); break;
                case 'v': units.push_back(u'\v'); break;
                case 'x': {
                    std::uint32_t v = 0;
                    int n = 0;
                    while (n < 4 && i < line.size() && hex_digit(line[i]) >= 0) {
                        v = v * 16 + static_cast<std::uint32_t>(hex_digit(line[i]));
                        ++i;
                        ++n;
                    }
                    units.push_back(n ? static_cast<char16_t>(v) : u'x');
                    break;
                }
                default:
                    if (e >= '0' && e <= '7') {
                        std::uint32_t v = static_cast<std::uint32_t>(e - '0');
                        for (int n = 1; n < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++n, ++i)
                            v = v * 8 + static_cast<std::uint32_t>(line[i] - '0');
                        units.push_back(static_cast<char16_t>(v));
                    } else {
                        units.push_back(static_cast<unsigned char>(e));
                    }
            }
            continue;
        }
        if (c < 0x80) {
            units.push_back(c);
            ++i;
            continue;
        }
        // Raw bytes above 127: UTF-8 when they form a sequence, else one
        // character each (Latin-1).
        int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        std::uint32_t cp = len == 4 ? (c & 0x07u) : len == 3 ? (c & 0x0Fu) : (c & 0x1Fu);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= line.size();
        for (int k = 1; ok && k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(line[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            units.push_back(c);
            ++i;
        } else if (cp >= 0x10000) {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            i += static_cast<std::size_t>(len);
        } else {
            units.push_back(static_cast<char16_t>(cp));
            i += static_cast<std::size_t>(len);
        }
    }
    return std::nullopt;
}

// Splits a key path at its backslashes, dropping empty parts, and joins it
// again with single backslashes.
std::string normalise_path(std::string_view path) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string_view::npos) end = path.size();
        if (end > pos) {
            if (!out.empty()) out.push_back('\\');
            out.append(path.substr(pos, end - pos));
        }
        pos = end + 1;
    }
    return out;
}

// Hex bytes "01,02,ab" (spaces allowed); nullopt when a byte is malformed.
std::optional<std::string> read_hex(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
        if (i >= text.size()) break;
        if (i + 1 >= text.size() || hex_digit(text[i]) < 0 || hex_digit(text[i + 1]) < 0) return std::nullopt;
        out.push_back(static_cast<char>(hex_digit(text[i]) * 16 + hex_digit(text[i + 1])));
        i += 2;
        if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != '\t') return std::nullopt;
    }
    return out;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Reads the data part of a value line (after '='). `next_line` gives the
// continuation lines of hex data. nullopt when it cannot be read.
template <typename NextLine>
std::optional<RegValue> read_data(std::string_view rest, NextLine&& next_line) {
    RegValue v;
    std::size_t pos = 0;
    auto text_value = [&](RegValue::Type type) -> std::optional<RegValue> {
        auto text = read_string(rest, pos, '"');
        if (!text) return std::nullopt;
        v.type = type;
        v.text = *text;
        // UTF-16 code units plus the terminating zero, two bytes each.
        std::size_t units = 0;
        for (std::size_t k = 0; k < v.text.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(v.text[k]);
            if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
        }
        v.size = (units + 1) * 2;
        // Read as text, a value ends at its first zero character.
        if (std::size_t nul = v.text.find('\0'); nul != std::string::npos) v.text.resize(nul);
        return v;
    };
    if (rest.starts_with("\"")) {
        pos = 1;
        return text_value(RegValue::Type::String);
    }
    if (rest.starts_with("str(")) {
        std::size_t close = rest.find("):\"");
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view type = rest.substr(4, close - 4);
        pos = close + 3;
        auto val = text_value(type == "2" ? RegValue::Type::ExpandString
                              : type == "1" ? RegValue::Type::String
                                            : RegValue::Type::Other);
        if (val && val->type == RegValue::Type::Other) val->text.clear();
        return val;
    }
    if (rest.starts_with("dword:")) {
        std::string_view digits = rest.substr(6);
        if (digits.size() != 8 || std::any_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) < 0; }))
            return std::nullopt;
        v.type = RegValue::Type::Other;
        v.size = 4;
        return v;
    }
    if (rest.starts_with("hex")) {
        std::string type = "3";
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        std::string_view head = rest.substr(0, colon);
        if (head.size() > 5 && head.substr(3, 1) == "(" && head.back() == ')') type = head.substr(4, head.size() - 5);
        else if (head != "hex") return std::nullopt;
        std::string bytes;
        std::string_view part = rest.substr(colon + 1);
        while (true) {
            part = trim_end(part);
            bool more = !part.empty() && part.back() == '\\';
            if (more) part.remove_suffix(1);
            // Wine ends a line of bytes with a comma only before a
            // continuation; without one the line was cut.
            if (!more && !part.empty() && part.back() == ',') return std::nullopt;
            auto got = read_hex(part);
            if (!got) return std::nullopt;
            bytes += *got;
            if (!more) break;
            auto next = next_line();
            if (!next) return std::nullopt;  // the file ends inside the value
            part = *next;
        }
        v.size = bytes.size();
        if (type == "1" || type == "2") {
            // A text value stored without its terminating zero: up to the first zero.
            std::string units;
            for (std::size_t k = 0; k + 1 < bytes.size(); k += 2) {
                if (bytes[k] == 0 && bytes[k + 1] == 0) break;
                units.append(bytes, k, 2);
            }
            v.type = type == "2" ? RegValue::Type::ExpandString : RegValue::Type::String;
            v.text = detail::utf16le_bytes_to_utf8(units);
        } else {
            v.type = RegValue::Type::Other;
        }
        return v;
    }
    return std::nullopt;
}

bool under(const std::string& folded_key, const std::string& folded_parent) {
    if (folded_parent.empty()) return !folded_key.empty();
    return folded_key.size() > folded_parent.size() && folded_key.compare(0, folded_parent.size(), folded_parent) == 0 &&
           folded_key[folded_parent.size()] == '\\';
}

}  // namespace

RegistryFile parse_registry(std::string_view text) {
    RegistryFile file;
    auto& index = file.index_;
    // Per key: folded value name -> values[], so a key with many values
    // is read in linear time.
    std::vector<std::unordered_map<std::string, std::size_t>> value_index;
    RegKey* current = nullptr;
    std::size_t current_index = 0;

    std::size_t pos = 0;
    auto next_line = [&]() -> std::optional<std::string_view> {
        if (pos >= text.size()) return std::nullopt;
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            // Wine ends every line; a last line without its end was cut
            // (a value of bytes cut after a comma would look whole).
            pos = text.size();
            return std::nullopt;
        }
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        return trim_end(line);
    };

    while (auto line_opt = next_line()) {
        std::string_view line = *line_opt;
        std::size_t lead = 0;
        while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
        line.remove_prefix(lead);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;

        if (line.front() == '[') {
            std::size_t p = 1;
            auto name = read_string(line, p, ']');
            current = nullptr;
            if (!name) continue;
            std::string path = normalise_path(*name);
            if (path.empty()) continue;
            std::string folded = detail::fold_case(path);
            auto it = index.find(folded);
            if (it == index.end()) {
                it = index.emplace(folded, file.keys.size()).first;
                file.keys.push_back(RegKey{path, {}});
                file.folded_paths_.push_back(folded);
                value_index.emplace_back();
            }
            current_index = it->second;
            current = &file.keys[current_index];
            continue;
        }

        if (line.front() != '"' && line.front() != '@') continue;
        std::string name;
        std::size_t p = 0;
        if (line.front() == '@') {
            p = 1;
        } else {
            p = 1;
            auto n = read_string(line, p, '"');
            if (!n) continue;
            name = *n;
        }
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        if (p >= line.size() || line[p] != '=') continue;
        ++p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
        auto value = read_data(line.substr(p), next_line);
        if (!value || !current) continue;
        value->name = std::move(name);
        // A value written twice: the later one counts, as when the file is loaded.
        auto [slot, added] = value_index[current_index].emplace(detail::fold_case(value->name), current->values.size());
        if (added) current->values.push_back(std::move(*value));
        else current->values[slot->second] = std::move(*value);
    }
    return file;
}

std::string RegistryFile::folded_path(std::size_t i) const {
    return folded_paths_.size() == keys.size() ? folded_paths_[i] : detail::fold_case(keys[i].path);
}

bool RegistryFile::has_key(std::string_view path) const {
    std::string folded = detail::fold_case(normalise_path(path));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string fk = folded_path(i);
        if (fk == folded || under(fk, folded)) return true;
    }
    return false;
}

const RegKey* RegistryFile::find(std::string_view path) const {
    std::string folded = detail::fold_case(normalise_path(path));
    if (folded_paths_.size() == keys.size()) {
        auto it = index_.find(folded);
        return it == index_.end() ? nullptr : &keys[it->second];
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (folded_path(i) == folded) return &keys[i];
    }
    return nullptr;
}

std::vector<std::string> RegistryFile::subkeys(std::string_view path) const {
    const std::string parent = normalise_path(path);
    const std::string folded = detail::fold_case(parent);
    const std::size_t depth =
        parent.empty() ? 0 : static_cast<std::size_t>(std::count(parent.begin(), parent.end(), '\\')) + 1;
    std::vector<std::string> names;
    std::vector<std::string> folded_names;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const RegKey& k = keys[i];
        if (!under(folded_path(i), folded)) continue;
        // The child's name as this key's path spells it: the component
        // right after the parent's ones.
        std::size_t start = 0;
        for (std::size_t n = 0; n < depth; ++n) start = k.path.find('\\', start) + 1;
        std::string_view child = std::string_view(k.path).substr(start);
        child = child.substr(0, child.find('\\'));
        std::string fc = detail::fold_case(child);
        if (std::find(folded_names.begin(), folded_names.end(), fc) == folded_names.end()) {
            folded_names.push_back(std::move(fc));
            names.emplace_back(child);
        }
    }
    return names;
}

std::optional<RegValue> RegistryFile::value(std::string_view path, std::string_view name) const {
    const RegKey* key = find(path);
    if (!key) return std::nullopt;
    for (const auto& v : key->values) {
        if (detail::equal_nocase(v.name, name)) return v;
    }
    return std::nullopt;
}

std::string expand_environment(std::string_view text, const std::map<std::string, std::string>& vars) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '%') {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t close = text.find('%', i + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        std::string name = detail::fold_case(text.substr(i + 1, close - i - 1));
        auto it = close > i + 1 ? vars.find(name) : vars.end();
        if (it != vars.end()) {
            out += it->second;
            i = close + 1;
        } else {
            // Unknown: the percent sign stays and the search for a name goes
            // on from the closing one.
            out.push_back('%');
            ++i;
            out.append(text.substr(i, close - i));
            i = close;
        }
    }
    return out;
}

std::map<std::string, std::string> prefix_environment(const RegistryFile& user_reg, const RegistryFile& system_reg) {
    std::map<std::string, std::string> vars;
    auto take_key = [&](const RegistryFile& file, std::string_view path) {
        const RegKey* key = file.find(path);
        if (!key) return;
        for (const auto& v : key->values) {
            if (v.name.empty() || v.type == RegValue::Type::Other) continue;
            std::string text = v.type == RegValue::Type::ExpandString ? expand_environment(v.text, vars) : v.text;
            vars[detail::fold_case(v.name)] = text;
        }
    };
    auto set_from = [&](const RegistryFile& file, std::string_view path, std::string_view name,
                        std::string_view var) {
        auto v = file.value(path, name);
        if (v && v->type != RegValue::Type::Other && !v->text.empty())
            vars[std::string(var)] = v->type == RegValue::Type::ExpandString ? expand_environment(v->text, vars) : v->text;
    };

    // What Windows derives before it reads the environment keys.
    set_from(system_reg, "Software\\Microsoft\\Windows NT\\CurrentVersion", "SystemRoot", "SYSTEMROOT");
    if (auto root = vars.find("SYSTEMROOT"); root != vars.end()) {
        if (root->second.size() >= 2 && root->second[1] == ':') vars["SYSTEMDRIVE"] = root->second.substr(0, 2);
        vars["WINDIR"] = root->second;
    }
    set_from(system_reg, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "PROGRAMFILES");
    set_from(system_reg, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir (x86)", "PROGRAMFILES(X86)");
    set_from(system_reg, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramW6432Dir", "PROGRAMW6432");
    set_from(system_reg, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir", "COMMONPROGRAMFILES");
    set_from(system_reg, "Software\\Microsoft\\Windows\\CurrentVersion", "CommonFilesDir (x86)",
             "COMMONPROGRAMFILES(X86)");

    // The machine's environment (the current control set is a link to the
    // first one in Wine's files), then the user's.
    if (system_reg.find("System\\CurrentControlSet\\Control\\Session Manager\\Environment"))
        take_key(system_reg, "System\\CurrentControlSet\\Control\\Session Manager\\Environment");
    else
        take_key(system_reg, "System\\ControlSet001\\Control\\Session Manager\\Environment");
    take_key(user_reg, "Volatile Environment");
    if (!vars.contains("USERPROFILE") && vars.contains("HOMEDRIVE") && vars.contains("HOMEPATH"))
        vars["USERPROFILE"] = vars["HOMEDRIVE"] + vars["HOMEPATH"];
    take_key(user_reg, "Environment");
    return vars;
}

}  // namespace jx::box::game::search
