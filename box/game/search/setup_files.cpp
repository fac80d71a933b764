// Readers of the game managers' files: the YAML of Lutris game configs and
// Bottles' bottle.yml, and the VDF (KeyValues) text of Steam's library list
// and app manifests. Only what those files use is read; anything else makes
// the file unreadable, never a crash.
#include <cctype>

#include "box/game/search/folder_search.h"

namespace jx::box::game::search {

namespace {

constexpr int kMaxDepth = 64;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A YAML scalar as written on one line: quoted forms unquoted, a plain one
// without its comment. nullopt for an unterminated quote.
std::optional<std::string> yaml_scalar(std::string_view v) {
    v = trim(v);
    if (v.empty()) return std::string();
    if (v.front() == '\'') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            if (v[i] == '\'') {
                if (i + 1 < v.size() && v[i + 1] == '\'') {
                    out.push_back('\'');
                    ++i;
                    continue;
                }
                return out;
            }
            out.push_back(v[i]);
        }
        return std::nullopt;
    }
    if (v.front() == '"') {
        std::string out;
        for (std::size_t i = 1; i < v.size(); ++i) {
            const char c = v[i];
            if (c == '"') return out;
            if (c == '\\' && i + 1 < v.size()) {
                const char e = v[++i];
                switch (e) {
                case 'n': out.push_back('\n'); break;
                case 't': out.push_back('\t'); break;
                case '0': out.push_back('\0'); break;
                default: out.push_back(e); break;
                }
                continue;
            }
            out.push_back(c);
        }
        return std::nullopt;
    }
    // A plain scalar ends at a comment (" #").
    const std::size_t hash = v.find(" #");
    if (hash != std::string_view::npos) v = trim(v.substr(0, hash));
    return std::string(v);
}

// The key of a "key: value" line and where its value begins; nullopt when
// the line is no such pair.
std::optional<std::pair<std::string, std::string_view>> yaml_pair(std::string_view line) {
    std::string key;
    std::size_t colon = std::string_view::npos;
    if (!line.empty() && (line.front() == '"' || line.front() == '\'')) {
        const char q = line.front();
        const std::size_t end = line.find(q, 1);
        if (end == std::string_view::npos) return std::nullopt;
        key = std::string(line.substr(1, end - 1));
        if (end + 1 >= line.size() || line[end + 1] != ':') return std::nullopt;
        colon = end + 1;
    } else {
        // The first ": " (or a final ":") ends a plain key.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == ':' && (i + 1 == line.size() || line[i + 1] == ' ')) {
                colon = i;
                break;
            }
        }
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        key = std::string(trim(line.substr(0, colon)));
    }
    return std::make_pair(key, line.substr(colon + 1));
}

}  // namespace

std::optional<std::map<std::string, std::string>> parse_simple_yaml(std::string_view text) {
    std::map<std::string, std::string> out;
    // Open mappings: their indentation and the dotted path of their keys.
    std::vector<std::pair<int, std::string>> open;
    // Lines indented under a sequence item or a block scalar are passed over.
    int skip_deeper_than = -1;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::size_t indent_chars = 0;
        while (indent_chars < raw.size() && raw[indent_chars] == ' ') ++indent_chars;
        std::string_view line = raw.substr(indent_chars);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '\t') return std::nullopt;  // YAML never indents with tabs
        if (line == "---" || line == "...") continue;
        const int indent = static_cast<int>(indent_chars);
        if (skip_deeper_than >= 0) {
            if (indent > skip_deeper_than) continue;
            skip_deeper_than = -1;
        }
        while (!open.empty() && open.back().first >= indent) open.pop_back();
        if (line.front() == '-' && (line.size() == 1 || line[1] == ' ')) {
            skip_deeper_than = indent;
            continue;
        }
        auto pair = yaml_pair(line);
        if (!pair) return std::nullopt;
        const std::string path = open.empty() ? pair->first : open.back().second + "." + pair->first;
        const std::string_view rest = trim(pair->second);
        if (rest.empty() || rest.front() == '#') {
            if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
            open.emplace_back(indent, path);
            continue;
        }
        if (rest.front() == '|' || rest.front() == '>') {
            skip_deeper_than = indent;
            continue;
        }
        if (rest.front() == '{' || rest.front() == '[') continue;  // flow collections: not used here
        auto value = yaml_scalar(rest);
        if (!value) return std::nullopt;
        out[path] = std::move(*value);
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_vdf(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::vector<std::string> path;
    std::optional<std::string> pending_key;
    std::size_t i = 0;
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto joined = [&](const std::string& key) {
        std::string p;
        for (const auto& part : path) p += part + "/";
        return p + lower(key);
    };
    while (i < text.size()) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        if (c == '{') {
            if (!pending_key || path.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
            path.push_back(lower(*pending_key));
            pending_key.reset();
            ++i;
            continue;
        }
        if (c == '}') {
            if (pending_key || path.empty()) return std::nullopt;
            path.pop_back();
            ++i;
            continue;
        }
        std::string token;
        if (c == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                const char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\' && i < text.size()) {
                    const char e = text[i++];
                    token.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e);
                    continue;
                }
                token.push_back(d);
            }
            if (!closed) return std::nullopt;
        } else {
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '{' &&
                   text[i] != '}' && text[i] != '"')
                token.push_back(text[i++]);
        }
        if (!pending_key) {
            pending_key = std::move(token);
        } else {
            out.emplace_back(joined(*pending_key), std::move(token));
            pending_key.reset();
        }
    }
    if (pending_key || !path.empty()) return std::nullopt;
    return out;
}

}  // namespace jx::box::game::search
