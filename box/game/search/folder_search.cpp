// The automatic game-folder search: desktop shortcuts, then the game
// launcher's registry keys, then WeGame's uninstall entry. Each folder found
// is offered to the player; the first Yes ends the search.
#include "box/game/search/folder_search.h"

#include <algorithm>
#include <set>

#include "box/game/search/text_util.h"
#include "common/fs/files.h"
#include "common/identity.h"

namespace jx::box::game::search {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kFoundTitle = "已找到游戏目录提示：";
constexpr const char* kLauncherKeyMissing =
    "当你看到这个提示你可能在网吧刚上机\r\n请启动一次游戏再点Tarvel盒子就自动搜索游戏目录\r\n"
    "如果不是网吧那么：\r\n未找到游戏目录，请手动指引！";
constexpr const char* kNothingFound = "都不是？请手动设置游戏目录！";
constexpr const char* kNothingFoundTitle = "目录未找到提示：";

constexpr const char* kAppsKey = "Software\\Wargaming.net\\Launcher\\Apps";
constexpr const char* kWotKey = "Software\\Wargaming.net\\Launcher\\Apps\\wot";
constexpr const char* kWeGameKey = "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\坦克世界";
// The launcher as the registry's command lines and shortcuts name it.
constexpr const char* kLauncherName = kChinaLauncherStart;

// Registry keys nest at most this deep on Windows; deeper ones in a damaged
// file are not followed.
constexpr int kMaxKeyDepth = 512;

std::string question(const std::string& folder) {
    return "已为您找到:\"" + folder + "\" 是否设置为游戏目录\r\n\r\n【是】设置成游戏目录。\r\n【否】继续寻找下一个游戏目录。";
}

std::string wegame_question(const std::string& folder) {
    return "已为您找到:\"" + folder +
           "\" 是否设置为游戏目录？ 【当前是WeGame内的坦克世界目录】\r\n\r\n【是】设置成游戏目录。\r\n【否】继续寻找下一个游戏目录。";
}

bool ends_with_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return detail::equal_nocase(s.substr(s.size() - suffix.size()), suffix);
}

// A registry file that is not a regular file of a sane size reads as empty.
RegistryFile load_registry(const stdfs::path& file) {
    auto text = read_regular_file(file, kMaxRegistryBytes);
    return text ? parse_registry(*text) : RegistryFile{};
}

std::map<std::string, std::string> environment_of(const stdfs::path& prefix) {
    return prefix_environment(load_registry(prefix / "user.reg"), load_registry(prefix / "system.reg"));
}

// A folder named by a shortcut: a path of this machine as it is, a Windows
// path through the prefix's drives.
stdfs::path folder_from_text(const std::string& text, const stdfs::path& prefix) {
    if (text.empty()) return {};
    if (text.front() == '/') return stdfs::path(jx::fs::with_trailing_separator(text));
    auto unix_path = windows_to_unix(prefix, text);
    return unix_path ? stdfs::path(jx::fs::with_trailing_separator(unix_path->string())) : stdfs::path{};
}

// The target up to and including its last separator.
std::string folder_part(const std::string& target) {
    std::size_t sep = target.find_last_of("\\/");
    return sep == std::string::npos ? std::string{} : target.substr(0, sep + 1);
}

// Shortcut files are small; a large file on the desktop is not one.
std::optional<std::string> read_small_file(const stdfs::path& file) { return read_regular_file(file, kMaxShortcutBytes); }

// The target of a shell link, with environment variables of the prefix
// expanded where the link keeps its target in that form.
std::optional<std::string> link_target(const std::string& bytes, const stdfs::path& prefix) {
    auto link = parse_shell_link(bytes);
    if (!link || link->target.empty()) return std::nullopt;
    if (link->target.find('%') != std::string::npos) return expand_environment(link->target, environment_of(prefix));
    return link->target;
}

std::optional<stdfs::path> launcher_folder_of_desktop_entry(const std::string& text, const stdfs::path& default_prefix) {
    auto entry = parse_desktop_entry(text);
    if (!entry) return std::nullopt;
    const auto& args = entry->exec;
    stdfs::path prefix = default_prefix;
    if (!args.empty() && args[0] == "env") {
        for (std::size_t i = 1; i < args.size() && args[i].find('=') != std::string::npos; ++i) {
            if (args[i].starts_with("WINEPREFIX=") && args[i].size() > 11) prefix = args[i].substr(11);
        }
    }
    for (const auto& arg : args) {
        if (arg.find(kLauncherName) == std::string::npos) continue;
        std::string folder = folder_part(arg);
        return folder.empty() ? folder_from_text(entry->path, prefix) : folder_from_text(folder, prefix);
    }
    // Wine puts the shortcuts of Windows programs on the desktop as entries
    // that start the program's shell link.
    for (const auto& arg : args) {
        if (!ends_with_nocase(arg, ".lnk")) continue;
        stdfs::path link_file = arg.front() == '/' ? stdfs::path(arg) : windows_to_unix(prefix, arg).value_or(stdfs::path{});
        if (link_file.empty()) continue;
        auto bytes = read_small_file(link_file);
        if (!bytes) continue;
        auto target = link_target(*bytes, prefix);
        if (!target || target->find(kLauncherName) == std::string::npos) continue;
        return folder_from_text(folder_part(*target), prefix);
    }
    return std::nullopt;
}

class Search {
public:
    Search(const SearchCallbacks& cb, const SearchPlaces& places) : cb_(cb), places_(places) {}

    void run() {
        // Every prefix once, the default one first.
        const std::vector<GameSetup> setups = find_setups(places_);
        std::set<std::string> seen;
        auto add_prefix = [&](const stdfs::path& prefix) {
            if (!prefix.empty() && seen.insert(prefix.lexically_normal().string()).second) prefixes_.push_back(prefix);
        };
        add_prefix(places_.prefix);
        for (const auto& s : setups) add_prefix(s.prefix);
        for (const auto& s : setups)
            for (const auto& g : s.game_folders) manager_folders_.push_back(g);

        if (desktop_stage()) return;
        if (launcher_stage()) return;
        if (wegame_stage()) return;
        if (manager_stage()) return;
        show(msg::kInformation, kNothingFound, kNothingFoundTitle);
    }

private:
    MsgAnswer show(int kind, const std::string& text, const std::string& title) {
        return cb_.ask ? cb_.ask(kind, text, title) : jx::show_message(kind, text, title);
    }

    bool has_game(stdfs::path& folder) const {
        if (folder.empty()) return false;
        folder = stdfs::path(jx::fs::with_trailing_separator(folder.string()));
        return cb_.has_game && cb_.has_game(folder);
    }

    // Offers the folder; true when the player took it. A folder already
    // offered in this search is not offered again.
    bool propose(const stdfs::path& folder, bool wegame) {
        if (!proposed_.insert(folder.string()).second) return false;
        const std::string text = wegame ? wegame_question(folder.string()) : question(folder.string());
        if (!accepted(show(msg::kQuestion + msg::kYesNo, text, kFoundTitle))) return false;
        if (cb_.apply) cb_.apply(folder);
        return true;
    }

    bool desktop_stage() {
        std::error_code ec;
        for (stdfs::directory_iterator it(places_.desktop, ec), end; !ec && it != end; it.increment(ec)) {
            const stdfs::path& file = it->path();
            const std::string name = file.filename().string();
            const bool is_link = ends_with_nocase(name, ".lnk");
            const bool is_entry = ends_with_nocase(name, ".desktop");
            if (!is_link && !is_entry) continue;
            std::error_code fec;
            if (!stdfs::is_regular_file(file, fec)) continue;
            auto folder = launcher_folder_of_shortcut(file, places_.prefix);
            if (!folder) continue;
            // The first launcher shortcut is the only one looked at.
            stdfs::path candidate = *folder;
            return has_game(candidate) && propose(candidate, false);
        }
        return false;
    }

    const std::map<std::string, std::string>& environment(const stdfs::path& prefix) {
        auto it = environments_.find(prefix.string());
        if (it == environments_.end()) it = environments_.emplace(prefix.string(), environment_of(prefix)).first;
        return it->second;
    }

    // The folder a registry text value of the prefix names, on this machine.
    stdfs::path folder_of_value(const stdfs::path& prefix, const std::optional<RegValue>& value) {
        if (!value || value->type == RegValue::Type::Other || value->text.empty()) return {};
        std::string text = value->type == RegValue::Type::ExpandString ? expand_environment(value->text, environment(prefix))
                                                                        : value->text;
        auto folder = windows_to_unix(prefix, text);
        return folder ? *folder : stdfs::path{};
    }

    void launcher_key_missing() {
        if (cb_.show_settings_page) cb_.show_settings_page();
        show(msg::kInformation, kLauncherKeyMissing, msg::kDefaultTitle);
    }

    // Subkeys first, depth first, then the key's own value names.
    void collect(const RegistryFile& reg, const std::string& key, int depth, std::vector<std::string>& names) {
        if (depth > kMaxKeyDepth || !reg.has_key(key)) return;
        for (const auto& sub : reg.subkeys(key)) collect(reg, key + "\\" + sub, depth + 1, names);
        if (const RegKey* k = reg.find(key)) {
            for (const auto& v : k->values) {
                if (!v.name.empty() && v.size > 0) names.push_back(v.name);
            }
        }
    }

    // The launcher's keys of every prefix; the note on a missing key once,
    // when no prefix has them.
    bool launcher_stage() {
        std::vector<std::pair<stdfs::path, RegistryFile>> users;
        for (const auto& prefix : prefixes_) {
            RegistryFile user = load_registry(prefix / "user.reg");
            if (user.has_key(kAppsKey)) users.emplace_back(prefix, std::move(user));
        }
        if (users.empty()) launcher_key_missing();
        for (const auto& [prefix, user] : users) {
            std::vector<std::string> candidates;  // this search's own list
            for (const auto& sub : user.subkeys(kAppsKey)) collect(user, std::string(kAppsKey) + "\\" + sub, 1, candidates);
            for (const auto& name : candidates) {
                stdfs::path folder = folder_of_value(prefix, user.value(kWotKey, name));
                if (!has_game(folder)) continue;
                if (propose(folder, false)) return true;
            }
        }
        return false;
    }

    bool wegame_stage() {
        for (const auto& prefix : prefixes_) {
            const RegistryFile system = load_registry(prefix / "system.reg");
            stdfs::path folder = folder_of_value(prefix, system.value(kWeGameKey, "InstallSource"));
            if (has_game(folder) && propose(folder, true)) return true;
        }
        return false;
    }

    // The folders the game managers name for their games.
    bool manager_stage() {
        for (stdfs::path folder : manager_folders_) {
            if (has_game(folder) && propose(folder, false)) return true;
        }
        return false;
    }

    const SearchCallbacks& cb_;
    const SearchPlaces& places_;
    std::vector<stdfs::path> prefixes_;
    std::vector<stdfs::path> manager_folders_;
    std::set<std::string> proposed_;
    std::map<std::string, std::map<std::string, std::string>> environments_;
};

}  // namespace

std::optional<stdfs::path> launcher_folder_of_shortcut(const stdfs::path& file, const stdfs::path& prefix) {
    auto bytes = read_small_file(file);
    if (!bytes) return std::nullopt;
    if (ends_with_nocase(file.filename().string(), ".desktop")) return launcher_folder_of_desktop_entry(*bytes, prefix);
    auto target = link_target(*bytes, prefix);
    if (!target || target->find(kLauncherName) == std::string::npos) return std::nullopt;
    return folder_from_text(folder_part(*target), prefix);
}

void auto_find_game_folder(const SearchCallbacks& callbacks, const SearchPlaces& places) {
    Search(callbacks, places).run();
}

}  // namespace jx::box::game::search
