#pragma once
// Every key of the settings file that the box, the installer and the updater
// use, with the value a reader gets when the key is empty. Read and write
// them with jx::read / jx::write (setting.h).
#include "common/region.h"
#include "common/settings/setting.h"

namespace jx::keys {

// [worldoftanks] server: the current region's text (region.h); empty until
// the box first stores one.
inline constexpr TextSetting kServer{"worldoftanks", "server", ""};

// The region's game folder (full path ending in a separator) and game version.
inline constexpr TextSetting game_folder(Region r) { return {game_section(r), "游戏路径", ""}; }
inline constexpr TextSetting game_version(Region r) { return {game_section(r), "游戏版本", ""}; }

// [游戏] 启动提示: "开" shows the launch prompt before the Chinese-server game
// starts, "关" starts it at once; empty counts as "开".
inline constexpr TextSetting kLaunchPrompt{"游戏", "启动提示", "开"};
inline constexpr std::string_view kLaunchPromptOn = "开";
inline constexpr std::string_view kLaunchPromptOff = "关";

// The Wine setup of the region's game folder: the folder it was recognised
// for, the kind of setup, its prefix, its Wine and the launcher's id for it.
inline constexpr TextSetting setup_folder(Region r) { return {setup_section(r), "folder", ""}; }
inline constexpr TextSetting setup_kind(Region r) { return {setup_section(r), "kind", ""}; }
inline constexpr TextSetting setup_prefix(Region r) { return {setup_section(r), "prefix", ""}; }
inline constexpr TextSetting setup_wine(Region r) { return {setup_section(r), "wine", ""}; }
inline constexpr TextSetting setup_id(Region r) { return {setup_section(r), "id", ""}; }

// [安装] 显示类型: 0 the installer shows its details window, 1 it installs at
// once. The settings page writes 0 while it is empty; the installer then
// keeps its command line's choice.
inline constexpr NumberSetting kShowInstallWindow{"安装", "显示类型", 0};
inline constexpr int kShowInstallWindowYes = 0;
inline constexpr int kShowInstallWindowNo = 1;

// [自动更新] 插件更新: installed plug-ins are updated automatically. Empty
// ticks the settings page's box (which then stores "真"); automatic updates
// themselves run only on a stored "真" (read_flag == Flag::True).
inline constexpr FlagSetting kAutoUpdate{"自动更新", "插件更新", true};

// [其它设置] autopopup: "true" / "false" (this key is not stored as 真/假);
// empty counts as "true".
inline constexpr TextSetting kAutoPopup{"其它设置", "autopopup", "true"};
inline constexpr std::string_view kAutoPopupOn = "true";
inline constexpr std::string_view kAutoPopupOff = "false";

// [用户]: the account last entered in the sign-in window, the remembered
// password (enciphered; empty when not remembered), and the two choices of
// the sign-in window, each ticked while empty.
inline constexpr TextSetting kAccount{"用户", "用户名", ""};
inline constexpr TextSetting kPassword{"用户", "密码", ""};
inline constexpr FlagSetting kRememberPassword{"用户", "记住密码", true};
inline constexpr FlagSetting kStaySignedIn{"用户", "自动登录", true};

}  // namespace jx::keys
