// The Wine setups of this machine: the default prefix, prefixes named by
// desktop entries, and the prefixes and games of the game managers.
//
// Lutris keeps one YAML config per installed game in games/ under its data
// folder (older versions under ~/.config/lutris), named <slug>-<time>.yml,
// with game.exe, game.prefix and the runner's wine.version; its Wine builds
// are runners/wine/<version>/bin/wine. Bottles keeps each bottle in
// bottles/<name>/ with its bottle.yml (Name, Path, Custom_Path, Runner) and
// its runners under runners/<runner>/bin/wine, under its data folder or the
// Flatpak's. Steam lists its libraries in steamapps/libraryfolders.vdf; each
// library has steamapps/appmanifest_<appid>.acf (AppState: appid, installdir),
// the games in steamapps/common/<installdir> and the Proton prefixes in
// steamapps/compatdata/<appid>/pfx.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "box/game/search/folder_search.h"
#include "box/game/search/text_util.h"
#include "common/fs/files.h"
#include "common/platform/paths.h"

namespace jx::box::game::search {

namespace stdfs = std::filesystem;

namespace {

// How many files of one folder, and entries of Wine's menu tree, are looked
// at: a folder of thousands is not a manager's.
constexpr std::size_t kMaxEntries = 4096;
constexpr int kMaxMenuDepth = 6;

std::string key_of(const stdfs::path& p) {
    std::error_code ec;
    stdfs::path n = stdfs::weakly_canonical(p, ec);
    std::string s = (ec ? p.lexically_normal() : n).string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool is_dir(const stdfs::path& p) {
    std::error_code ec;
    return stdfs::is_directory(p, ec);
}

// The entries of a folder, sorted by name so that the order does not hang on
// the file system; at most kMaxEntries.
std::vector<stdfs::path> entries_of(const stdfs::path& folder) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end && out.size() < kMaxEntries; it.increment(ec))
        out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::optional<std::map<std::string, std::string>> read_yaml(const stdfs::path& file) {
    auto text = read_regular_file(file, kMaxSetupFileBytes);
    if (!text) return std::nullopt;
    return parse_simple_yaml(*text);
}

std::optional<std::vector<std::pair<std::string, std::string>>> read_vdf(const stdfs::path& file) {
    auto text = read_regular_file(file, kMaxSetupFileBytes);
    if (!text) return std::nullopt;
    return parse_vdf(*text);
}

std::string value_of(const std::map<std::string, std::string>& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// A folder name taken from a file: one plain component.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

class Finder {
public:
    explicit Finder(const SearchPlaces& places) : places_(places) {}

    std::vector<GameSetup> run() {
        if (!places_.prefix.empty()) {
            GameSetup s;
            s.prefix = places_.prefix;
            add(std::move(s));
        }
        desktop_entries();
        lutris();
        bottles();
        steam();
        return std::move(out_);
    }

private:
    void add(GameSetup s) {
        // One setup per kind and prefix (Steam: per app).
        const std::string key = setup_kind_name(s.kind) + "|" + key_of(s.prefix) + "|" + s.id;
        if (!seen_.insert(key).second) return;
        out_.push_back(std::move(s));
    }

    // ---- Desktop entries Wine wrote for a prefix of its own ----------------
    void desktop_entry(const stdfs::path& file) {
        auto text = read_regular_file(file, kMaxShortcutBytes);
        if (!text) return;
        auto entry = parse_desktop_entry(*text);
        if (!entry || entry->exec.empty() || entry->exec[0] != "env") return;
        for (std::size_t i = 1; i < entry->exec.size() && entry->exec[i].find('=') != std::string::npos; ++i) {
            const std::string& a = entry->exec[i];
            if (a.starts_with("WINEPREFIX=") && a.size() > 11 && a[11] == '/') {
                GameSetup s;
                s.prefix = a.substr(11);
                add(std::move(s));
            }
        }
    }

    void menu_tree(const stdfs::path& folder, int depth) {
        if (depth > kMaxMenuDepth) return;
        for (const auto& p : entries_of(folder)) {
            std::error_code ec;
            const auto st = stdfs::symlink_status(p, ec);
            if (ec) continue;
            if (stdfs::is_directory(st)) menu_tree(p, depth + 1);
            else if (ends_with(p.filename().string(), ".desktop")) desktop_entry(p);
        }
    }

    void desktop_entries() {
        if (!places_.desktop.empty()) {
            for (const auto& p : entries_of(places_.desktop))
                if (ends_with(p.filename().string(), ".desktop")) desktop_entry(p);
        }
        if (!places_.data_home.empty()) menu_tree(places_.data_home / "applications" / "wine", 0);
    }

    // ---- Lutris ---------------------------------------------------------------
    void lutris_config(const stdfs::path& file, const stdfs::path& data) {
        auto yaml = read_yaml(file);
        if (!yaml) return;
        const std::string prefix = value_of(*yaml, "game.prefix");
        const std::string exe = value_of(*yaml, "game.exe");
        if (prefix.empty() || prefix.front() != '/') return;  // not a Wine game
        GameSetup s;
        s.kind = SetupKind::Lutris;
        s.prefix = prefix;
        // The slug: the file's name without "-<time>.yml".
        std::string stem = file.stem().string();
        const std::size_t dash = stem.rfind('-');
        if (dash != std::string::npos && dash + 1 < stem.size() &&
            std::all_of(stem.begin() + static_cast<long>(dash) + 1, stem.end(),
                        [](char c) { return c >= '0' && c <= '9'; }))
            stem.erase(dash);
        s.id = stem;
        const std::string version = value_of(*yaml, "wine.version");
        if (plain_name(version)) s.wine = data / "runners" / "wine" / version / "bin" / "wine";
        if (!exe.empty() && exe.front() == '/') s.game_folders.push_back(stdfs::path(exe).parent_path());
        add(std::move(s));
    }

    void lutris() {
        std::vector<std::pair<stdfs::path, stdfs::path>> folders;  // games folder, data folder
        if (!places_.data_home.empty())
            folders.emplace_back(places_.data_home / "lutris" / "games", places_.data_home / "lutris");
        if (!places_.config_home.empty() && !places_.data_home.empty())
            folders.emplace_back(places_.config_home / "lutris" / "games", places_.data_home / "lutris");
        for (const auto& [games, data] : folders) {
            for (const auto& p : entries_of(games))
                if (ends_with(p.filename().string(), ".yml")) lutris_config(p, data);
        }
    }

    // ---- Bottles --------------------------------------------------------------
    void bottle(const stdfs::path& folder, const stdfs::path& root) {
        auto yaml = read_yaml(folder / "bottle.yml");
        if (!yaml) return;
        GameSetup s;
        s.kind = SetupKind::Bottles;
        s.id = value_of(*yaml, "Name");
        if (s.id.empty()) s.id = folder.filename().string();
        const std::string path = value_of(*yaml, "Path");
        const bool custom = value_of(*yaml, "Custom_Path") == "true";
        s.prefix = custom && !path.empty() && path.front() == '/' ? stdfs::path(path) : folder;
        const std::string runner = value_of(*yaml, "Runner");
        if (plain_name(runner)) s.wine = root / "runners" / runner / "bin" / "wine";
        // Programs added to the bottle from outside it.
        for (const auto& [key, value] : *yaml) {
            if (key.starts_with("External_Programs.") && ends_with(key, ".path") && !value.empty() &&
                value.front() == '/')
                s.game_folders.push_back(stdfs::path(value).parent_path());
        }
        add(std::move(s));
    }

    void bottles() {
        std::vector<stdfs::path> roots;
        if (!places_.data_home.empty()) roots.push_back(places_.data_home / "bottles");
        if (!places_.home.empty())
            roots.push_back(places_.home / ".var" / "app" / "com.usebottles.bottles" / "data" / "bottles");
        for (const auto& root : roots) {
            for (const auto& p : entries_of(root / "bottles"))
                if (is_dir(p)) bottle(p, root);
        }
    }

    // ---- Steam ----------------------------------------------------------------
    void steam_library(const stdfs::path& library) {
        const stdfs::path apps = library / "steamapps";
        std::set<std::string> ids;
        for (const auto& p : entries_of(apps)) {
            const std::string name = p.filename().string();
            if (!name.starts_with("appmanifest_") || !ends_with(name, ".acf")) continue;
            auto vdf = read_vdf(p);
            if (!vdf) continue;
            std::string appid, installdir;
            for (const auto& [k, v] : *vdf) {
                if (k == "appstate/appid") appid = v;
                if (k == "appstate/installdir") installdir = v;
            }
            if (appid.empty() || !std::all_of(appid.begin(), appid.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            GameSetup s;
            s.kind = SetupKind::Steam;
            s.id = appid;
            s.prefix = apps / "compatdata" / appid / "pfx";
            if (plain_name(installdir)) s.game_folders.push_back(apps / "common" / installdir);
            ids.insert(appid);
            add(std::move(s));
        }
        // Prefixes without a manifest here (a game of another library, a
        // program added to Steam by hand).
        for (const auto& p : entries_of(apps / "compatdata")) {
            const std::string id = p.filename().string();
            if (ids.count(id) || !is_dir(p / "pfx")) continue;
            GameSetup s;
            s.kind = SetupKind::Steam;
            s.id = id;
            s.prefix = p / "pfx";
            add(std::move(s));
        }
    }

    void steam() {
        std::vector<stdfs::path> roots;
        if (!places_.data_home.empty()) roots.push_back(places_.data_home / "Steam");
        if (!places_.home.empty()) {
            roots.push_back(places_.home / ".steam" / "steam");
            roots.push_back(places_.home / ".steam" / "root");
            roots.push_back(places_.home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam");
        }
        std::set<std::string> libraries_seen;
        for (const auto& root : roots) {
            if (!is_dir(root / "steamapps")) continue;
            std::vector<stdfs::path> libraries{root};
            for (const auto& list : {root / "steamapps" / "libraryfolders.vdf", root / "config" / "libraryfolders.vdf"}) {
                auto vdf = read_vdf(list);
                if (!vdf) continue;
                for (const auto& [k, v] : *vdf) {
                    // "libraryfolders/<n>/path" now, "libraryfolders/<n>" in the older form.
                    const bool listed = (k.starts_with("libraryfolders/") && ends_with(k, "/path") &&
                                         std::count(k.begin(), k.end(), '/') == 2) ||
                                        (k.starts_with("libraryfolders/") && std::count(k.begin(), k.end(), '/') == 1 &&
                                         !v.empty() && v.front() == '/');
                    if (listed && !v.empty() && v.front() == '/') libraries.emplace_back(v);
                }
            }
            for (const auto& lib : libraries) {
                if (!is_dir(lib / "steamapps")) continue;  // a library on a disk not there now
                if (!libraries_seen.insert(key_of(lib)).second) continue;
                steam_library(lib);
            }
        }
    }

    const SearchPlaces& places_;
    std::vector<GameSetup> out_;
    std::set<std::string> seen_;
};

stdfs::path env_folder(const char* name, const stdfs::path& fallback) {
    const char* v = std::getenv(name);
    if (v && *v == '/') return stdfs::path(v);
    return fallback;
}

}  // namespace

SearchPlaces default_places() {
    const stdfs::path home = jx::platform::home_folder();
    SearchPlaces p;
    p.desktop = desktop_folder();
    p.prefix = wine_prefix();
    p.home = home;
    p.data_home = env_folder("XDG_DATA_HOME", home / ".local" / "share");
    p.config_home = env_folder("XDG_CONFIG_HOME", home / ".config");
    return p;
}

std::vector<GameSetup> find_setups(const SearchPlaces& places) { return Finder(places).run(); }

}  // namespace jx::box::game::search
