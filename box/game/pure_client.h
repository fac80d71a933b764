#pragma once
// The pure-client switch: the current game version's two mod folders set
// aside under backup names with empty folders in their place, and put back.
//
//   A = G/res_mods/<V>   A backup = A + "_bak_jxw"
//   B = G/mods/<V>       B backup = B + "_bak_jxw"
//
// The pure client is on exactly when both backups are folders. Names are
// matched without letter case inside the game folder.
#include <filesystem>
#include <functional>
#include <string>

namespace jx::box::game {

inline constexpr const char* kPureBackupSuffix = "_bak_jxw";

struct PureClientFolders {
    std::filesystem::path a, a_backup, b, b_backup;
};
PureClientFolders pure_client_folders(const std::filesystem::path& game_folder, const std::string& version);

// The folder operations the switch uses; tests put failing ones in place.
struct FolderOps {
    std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    std::function<bool(const std::filesystem::path&)> remove_tree;
    std::function<bool(const std::filesystem::path&)> create_folder;
    static FolderOps real();
};

// Creates G/res_jxw when it is missing (the registry's folder) and gives
// whether the pure client is on. False without a game folder or version.
bool refresh_pure_client(const std::filesystem::path& game_folder, const std::string& version);

struct SwitchResult {
    bool ticked = false;       // what the check box shows afterwards
    std::string failure_text;  // the message to show ("" when none)
};
inline constexpr const char* kSwitchFailureTitle = "目录修改失败：";
// The switch refused for want of a game folder, or of a game version.
inline constexpr const char* kNoGameFolderText = "未设置游戏的目录或目录错误,请设置游戏目录！";
inline constexpr const char* kNoVersionText = "无法从服务器获取游戏版本号！";

// The click on the check box; `to_pure` is its new state.
//
// On: each folder is renamed to its backup and an empty folder put in its
// place; when a rename fails the box is cleared and the message names the
// folder whose rename failed. A first folder already set aside is put back
// when the second one cannot follow, so the two are set aside together or
// not at all. When the empty folder cannot be made, its rename is undone.
//
// Without a game folder or version nothing is touched; the message says
// which of the two is missing.
//
// Off: each backup is put back in its folder's place and what the folder
// held meanwhile is thrown away. A folder is never removed before its backup
// stands in its place: it is first moved to a side name, and moved back when
// the backup cannot take its place; a missing backup leaves the folder as it
// is. The box stays cleared.
SwitchResult switch_pure_client(bool to_pure, const std::filesystem::path& game_folder, const std::string& version,
                                const FolderOps& ops = FolderOps::real());

}  // namespace jx::box::game
