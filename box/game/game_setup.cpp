#include "box/game/game_setup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "box/game/game_folder.h"
#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/settings/settings_keys.h"

extern char** environ;

namespace jx::box::game {

namespace stdfs = std::filesystem;

namespace {

// The path with "." and ".." folded and no final separator, links resolved
// where the path exists, so that two spellings of one folder compare equal.
stdfs::path normal(const stdfs::path& p) {
    if (p.empty()) return {};
    std::error_code ec;
    stdfs::path n = stdfs::weakly_canonical(p, ec);
    if (ec) n = p.lexically_normal();
    std::string s = n.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return stdfs::path(s);
}

// How many components of `folder` lie inside `root`; -1 when it is not inside.
int depth_inside(const stdfs::path& folder, const stdfs::path& root) {
    if (root.empty()) return -1;
    const stdfs::path f = normal(folder);
    const stdfs::path r = normal(root);
    auto fi = f.begin();
    int depth = 0;
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++fi, ++depth) {
        if (fi == f.end() || *fi != *ri) return -1;
    }
    return depth;
}

std::string home_relative(const stdfs::path& p) {
    const std::string home = normal(platform::home_folder()).string();
    const std::string s = p.string();
    if (!home.empty() && home != "/" && s.starts_with(home) && (s.size() == home.size() || s[home.size()] == '/'))
        return "~" + s.substr(home.size());
    return s;
}

stdfs::path default_prefix() {
    const char* env = std::getenv("WINEPREFIX");
    if (env && *env) return stdfs::path(env);
    return platform::home_folder() / ".wine";
}

bool box_only_variable(std::string_view name) {
    return name.starts_with("QTWEBENGINE_") || name.starts_with("JXBOX_") || name.starts_with("JX_");
}

}  // namespace

std::string setup_kind_name(SetupKind kind) {
    switch (kind) {
    case SetupKind::Wine: return "wine";
    case SetupKind::Lutris: return "lutris";
    case SetupKind::Bottles: return "bottles";
    case SetupKind::Steam: return "steam";
    }
    return "wine";
}

std::optional<SetupKind> setup_kind_from_name(const std::string& name) {
    if (name == "wine") return SetupKind::Wine;
    if (name == "lutris") return SetupKind::Lutris;
    if (name == "bottles") return SetupKind::Bottles;
    if (name == "steam") return SetupKind::Steam;
    return std::nullopt;
}

GameSetup recognise_setup(const stdfs::path& folder, const std::vector<GameSetup>& known) {
    const GameSetup* best = nullptr;
    int best_depth = -1;
    for (const auto& s : known) {
        int d = depth_inside(folder, s.prefix);
        for (const auto& g : s.game_folders) d = std::max(d, depth_inside(folder, g));
        // The deepest root wins; on a tie a game manager's setup wins over
        // plain Wine in the same prefix.
        if (d > best_depth || (d == best_depth && d >= 0 && best && best->kind == SetupKind::Wine &&
                               s.kind != SetupKind::Wine)) {
            best = &s;
            best_depth = d;
        }
    }
    if (best) return *best;

    // A folder of some prefix's C: drive that no known setup names.
    const stdfs::path f = normal(folder);
    stdfs::path prefix;
    stdfs::path walked;
    for (const auto& part : f) {
        if (part == "drive_c" && !walked.empty()) prefix = walked;
        walked /= part;
    }
    GameSetup setup;
    if (!prefix.empty()) setup.prefix = prefix;
    return setup;
}

void store_setup(Region region, const stdfs::path& folder, const GameSetup& setup) {
    write(keys::setup_folder(region), fs::with_trailing_separator(folder.string()));
    write(keys::setup_kind(region), setup_kind_name(setup.kind));
    write(keys::setup_prefix(region), setup.prefix.string());
    write(keys::setup_wine(region), setup.wine.string());
    write(keys::setup_id(region), setup.id);
}

std::optional<GameSetup> stored_setup(Region region, const stdfs::path& folder) {
    if (folder.empty()) return std::nullopt;
    const std::string stored_folder = read(keys::setup_folder(region));
    if (stored_folder.empty() || normal(stored_folder) != normal(folder)) return std::nullopt;
    auto kind = setup_kind_from_name(read(keys::setup_kind(region)));
    if (!kind) return std::nullopt;
    GameSetup setup;
    setup.kind = *kind;
    setup.prefix = read(keys::setup_prefix(region));
    setup.wine = read(keys::setup_wine(region));
    setup.id = read(keys::setup_id(region));
    return setup;
}

std::string describe_setup(const GameSetup& setup) {
    const std::string prefix = home_relative(normal(setup.prefix.empty() ? default_prefix() : setup.prefix));
    switch (setup.kind) {
    case SetupKind::Wine: return "Wine: " + prefix;
    case SetupKind::Lutris: return "Lutris: " + setup.id + " (" + prefix + ")";
    case SetupKind::Bottles: return "Bottles: " + setup.id + " (" + prefix + ")";
    case SetupKind::Steam: return "Steam (Proton) " + setup.id + ": " + prefix;
    }
    return prefix;
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq || eq == *e) continue;
        env.emplace(std::string(*e, static_cast<std::size_t>(eq - *e)), std::string(eq + 1));
    }
    return env;
}

std::map<std::string, std::string> launch_environment(const GameSetup& setup,
                                                      const std::map<std::string, std::string>& base) {
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : base) {
        if (!box_only_variable(name)) env.emplace(name, value);
    }
    if (!setup.prefix.empty()) env["WINEPREFIX"] = setup.prefix.string();
    if (!setup.wine.empty()) env["WINE"] = setup.wine.string();
    return env;
}

}  // namespace jx::box::game
