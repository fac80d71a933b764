#include "box/game/pure_client.h"

#include "common/fs/files.h"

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

FolderOps FolderOps::real() {
    FolderOps ops;
    ops.rename = [](const stdfs::path& from, const stdfs::path& to) { return fs::rename_path(from, to); };
    ops.remove_tree = [](const stdfs::path& p) { return fs::remove_tree(p); };
    ops.create_folder = [](const stdfs::path& p) { return fs::create_folder_path(p); };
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
// while it is still empty) and the backup comes back.
void take_back(const stdfs::path& folder, const stdfs::path& backup, const FolderOps& ops) {
    std::error_code ec;
    if (!stdfs::is_directory(stdfs::symlink_status(backup, ec))) return;
    if (stdfs::exists(stdfs::symlink_status(folder, ec))) {
        if (!stdfs::is_directory(stdfs::symlink_status(folder, ec)) || !stdfs::is_empty(folder, ec) || ec) return;
        if (!stdfs::remove(folder, ec)) return;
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
