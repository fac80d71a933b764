#pragma once
// The game folder's marker files and the tests made on a folder.
//
// The game was made for a file system that ignores letter case, so every
// name below is looked for without case inside the folder.
#include <filesystem>
#include <string>

#include "common/identity.h"
#include "common/region.h"

namespace jx::box::game {

// The game's program and launchers (kGameProgram, kChinaLauncher,
// kChinaLauncherStart, kAsiaLauncher) are named in common/identity.h, the
// regions in common/region.h.

// True when a file or folder of that name (letter case ignored) lies directly
// in `folder`. False for an empty folder.
bool folder_holds(const std::filesystem::path& folder, const std::string& name);

// Gives `folder` its final separator when it has none (the caller's text is
// changed), then true when the game's program lies in it. An empty folder
// stays empty and gives false.
bool folder_has_game(std::string& folder);

// The launcher test: true exactly when the Chinese launcher lies in the folder
// (the start button follows it).
bool launcher_test(const std::filesystem::path& folder);

// The settings section of a region's folder and version: "游戏" for "china",
// "亚服" for "asia", "" for anything else.
std::string region_section(const std::string& region);

// A game version names a folder under res_mods and mods: only one plain
// path component counts; anything else reads as no version ("").
std::string plain_version_or_empty(const std::string& version);

}  // namespace jx::box::game
