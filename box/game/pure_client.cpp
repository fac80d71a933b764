#include "box/game/pure_client.h"

#include "common/fs/beneath.h"
#include "common/fs/files.h"

#include <optional>

namespace jx::box::game {

namespace stdfs = std::filesystem;

namespace {

// Side name of a folder on its way out, until its backup stands in its place.
constexpr const char* kOutgoingSuffix = "_del_jxw";

std::string text_of(const stdfs::path& p) { return p.string(); }

}  // namespace

PureClientFolders pure_client_folders(const stdfs::path& game_folder, const std::string& version) {
    PureClientFolders f;
    f.a = fs::resolve_nocase(game_folder, "res_mods/" + version);
    f.a_backup = fs::resolve_nocase(game_folder, "res_mods/" + version + kPureBackupSuffix);
    f.b = fs::resolve_nocase(game_folder, "mods/" + version);
    f.b_backup = fs::resolve_nocase(game_folder, "mods/" + version + kPureBackupSuffix);
    return f;
}

namespace {

// The real operations work beneath the game folder. Every folder the switch
// names is G/<res_mods or mods>/<name>: G, two levels up, is opened and the
// last two components are resolved from it without following a link, so a
// mod folder swapped for a link (or made one) by another user of a shared
// game folder fails the operation instead of leading it out.
struct InGame {
    fs::Beneath game;
    std::string entry;
};

std::optional<InGame> in_game(const stdfs::path& p) {
    stdfs::path n = p.lexically_normal();
    if (!n.has_filename() && n.has_parent_path()) n = n.parent_path();
    const stdfs::path top = n.parent_path();
    if (!n.has_filename() || !top.has_filename() || !top.has_parent_path()) return std::nullopt;
    InGame g{fs::Beneath(top.parent_path()), (top.filename() / n.filename()).generic_string()};
    if (!g.game.valid()) return std::nullopt;
    return g;
}

}  // namespace

FolderOps FolderOps::real() {
    FolderOps ops;
    ops.rename = [](const stdfs::path& from, const stdfs::path& to) {
        auto g = in_game(from);
        const auto to_entry = g ? g->game.entry_of(to) : std::nullopt;
        return to_entry && g->game.rename(g->entry, *to_entry, fs::Beneath::Replace::No);
    };
    ops.remove_tree = [](const stdfs::path& p) {
        auto g = in_game(p);
        return g && g->game.remove_tree(g->entry);
    };
    ops.create_folder = [](const stdfs::path& p) {
        auto g = in_game(p);
        return g && g->game.create_folders(g->entry);
    };
    return ops;
}

bool refresh_pure_client(const stdfs::path& game_folder, const std::string& version) {
    if (game_folder.empty()) return false;
    const stdfs::path registry_folder = fs::resolve_nocase(game_folder, "res_jxw");
    if (!fs::folder_exists(registry_folder)) fs::create_folder_path(registry_folder);
    if (version.empty()) return false;
    const PureClientFolders f = pure_client_folders(game_folder, version);
    return fs::folder_exists(f.a_backup) && fs::folder_exists(f.b_backup);
}

namespace {

// Sets one folder aside: folder -> backup, then an empty folder in its place.
bool set_aside(const stdfs::path& folder, const stdfs::path& backup, const FolderOps& ops) {
    if (!ops.rename(folder, backup)) return false;
    if (ops.create_folder(folder)) return true;
    // No empty folder could be made: the folder goes back where it was.
    ops.rename(backup, folder);
    return false;
}

// Undoes set_aside: the empty folder made in the folder's place goes (only
// while it is still empty) and the backup comes back. Looked at and removed
// beneath the game folder.
void take_back(const stdfs::path& folder, const stdfs::path& backup, const FolderOps& ops) {
    auto g = in_game(folder);
    if (!g) return;
    using Kind = fs::Beneath::Kind;
    const auto backup_entry = g->game.entry_of(backup);
    if (!backup_entry || g->game.kind(*backup_entry) != Kind::Folder) return;
    const auto k = g->game.kind(g->entry);
    if (!k) return;
    if (*k != Kind::Missing) {
        const auto listing = g->game.list(g->entry);
        if (*k != Kind::Folder || !listing || !listing->empty()) return;
        if (!g->game.remove_folder(g->entry)) return;
    }
    ops.rename(backup, folder);
}

// Puts one backup back: folder -> side name, backup -> folder, side name
// removed. Without a backup nothing is touched.
bool put_back(const stdfs::path& folder, const stdfs::path& backup, const FolderOps& ops) {
    if (!fs::folder_exists(backup)) return false;
    stdfs::path outgoing;
    std::error_code ec;
    if (stdfs::exists(stdfs::symlink_status(folder, ec))) {
        outgoing = stdfs::path(text_of(folder) + kOutgoingSuffix);
        // A side folder left by an earlier run that was cut short.
        if (stdfs::exists(stdfs::symlink_status(outgoing, ec)) && !ops.remove_tree(outgoing)) return false;
        if (!ops.rename(folder, outgoing)) return false;
    }
    if (!ops.rename(backup, folder)) {
        if (!outgoing.empty()) ops.rename(outgoing, folder);
        return false;
    }
    if (!outgoing.empty()) ops.remove_tree(outgoing);
    return true;
}

}  // namespace

SwitchResult switch_pure_client(bool to_pure, const stdfs::path& game_folder, const std::string& version,
                                const FolderOps& ops) {
    const std::string g = fs::with_trailing_separator(text_of(game_folder));
    const std::string res_mods_part = std::string("res_mods") + char(stdfs::path::preferred_separator);
    const std::string mods_part = std::string("mods") + char(stdfs::path::preferred_separator);
    SwitchResult r;

    // Without a game folder or version there is no folder to name: the
    // player is told what is missing instead.
    if (game_folder.empty() || version.empty()) {
        r.ticked = false;
        r.failure_text = game_folder.empty() ? kNoGameFolderText : kNoVersionText;
        return r;
    }

    if (to_pure) {
        auto failed = [&](const std::string& part) {
            r.ticked = false;
            r.failure_text = "目录修改失败，请打开：" + g + part + "\r\n将" + version + "更改为" + version + kPureBackupSuffix + "即可";
            return r;
        };
        const PureClientFolders f = pure_client_folders(game_folder, version);
        if (!set_aside(f.a, f.a_backup, ops)) return failed(res_mods_part);
        if (!set_aside(f.b, f.b_backup, ops)) {
            // Both folders or neither: the first one comes back, so that the
            // game and later installs keep using it.
            take_back(f.a, f.a_backup, ops);
            return failed(mods_part);
        }
        r.ticked = true;
        return r;
    }

    auto failed = [&](const std::string& part) {
        r.ticked = false;
        r.failure_text = "目录修改失败，请打开：" + g + part + "\r\n 目录进行手工修改！";
        return r;
    };
    const PureClientFolders f = pure_client_folders(game_folder, version);
    if (!put_back(f.a, f.a_backup, ops)) return failed(res_mods_part);
    if (!put_back(f.b, f.b_backup, ops)) return failed(mods_part);
    r.ticked = false;
    return r;
}

}  // namespace jx::box::game
