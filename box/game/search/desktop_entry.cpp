// Reader of desktop entries (.desktop): the [Desktop Entry] group's Exec and
// Path. Values first lose the string escapes of the format (\s \n \t \r \\);
// Exec is then split into arguments by its own quoting: double quotes, inside
// which \" \` \$ \\ stand for the character; outside quotes a backslash takes
// the next character as it is; single quotes are taken as the common desktop
// environments take them (everything literal up to the next one).
#include "box/game/search/folder_search.h"

namespace jx::box::game::search {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string unescape_value(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != '\\' || i + 1 >= v.size()) {
            out.push_back(v[i]);
            continue;
        }
        char n = v[++i];
        switch (n) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                out.push_back('\\');
                out.push_back(n);
        }
    }
    return out;
}

// Field codes (%f, %U, %i, ...) give nothing here; "%%" is a percent sign.
std::string strip_field_codes(const std::string& arg) {
    std::string out;
    for (std::size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '%' && i + 1 < arg.size()) {
            if (arg[i + 1] == '%') out.push_back('%');
            ++i;
            continue;
        }
        out.push_back(arg[i]);
    }
    return out;
}

bool is_field_code(const std::string& arg) {
    return arg.size() == 2 && arg[0] == '%' && arg[1] != '%';
}

}  // namespace

std::optional<std::vector<std::string>> split_exec(std::string_view exec) {
    std::vector<std::string> args;
    std::string cur;
    bool in_arg = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_arg) args.push_back(std::move(cur));
            cur.clear();
            in_arg = false;
            continue;
        }
        in_arg = true;
        if (c == '"') {
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                char q = exec[i];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\' && i + 1 < exec.size()) {
                    char n = exec[i + 1];
                    if (n == '"' || n == '`' || n == '$' || n == '\\') {
                        cur.push_back(n);
                        ++i;
                        continue;
                    }
                }
                cur.push_back(q);
            }
            if (!closed) return std::nullopt;
        } else if (c == '\'') {
            std::size_t end = exec.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            cur.append(exec.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\') {
            if (i + 1 >= exec.size()) return std::nullopt;
            cur.push_back(exec[++i]);
        } else {
            cur.push_back(c);
        }
    }
    if (in_arg) args.push_back(std::move(cur));
    return args;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
    bool in_group = false;
    bool seen_group = false;
    std::optional<std::string> exec;
    DesktopEntry entry;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (seen_group && in_group) break;  // the group ended; a second one is not read
            in_group = line == "[Desktop Entry]";
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        // Keys are unique within a group; the first one counts.
        if (key == "Exec" && !exec) exec = unescape_value(value);
        else if (key == "Path" && entry.path.empty()) entry.path = unescape_value(value);
    }
    if (!exec) return std::nullopt;
    auto args = split_exec(*exec);
    if (!args) return std::nullopt;
    for (auto& a : *args) {
        if (is_field_code(a)) continue;
        entry.exec.push_back(strip_field_codes(a));
    }
    if (entry.exec.empty()) return std::nullopt;
    return entry;
}

}  // namespace jx::box::game::search
