#pragma once
// Names the three programs and the game are known by: file names in the
// program folder, and the game's executables as the process list and the game
// folder show them.
namespace jx {

// File names of the three programs in the program folder (no ".exe" here).
inline constexpr const char* kBoxProgram = "JX_box";
inline constexpr const char* kInstallerProgram = "JXWInstaller";
inline constexpr const char* kUpdaterProgram = "Update";

// The game itself: its program in the game folder, and its process as the
// process list shows it (under Wine the last component of its command line).
inline constexpr const char* kGameProgram = "WorldOfTanks.exe";

// The Chinese server's launcher: its file marks a Chinese-server game folder,
// and it is started by this (lower-case) name; letter case is ignored in the
// game folder.
inline constexpr const char* kChinaLauncher = "WoTLauncher.exe";
inline constexpr const char* kChinaLauncherStart = "wotlauncher.exe";

// The Asian client's launcher.
inline constexpr const char* kAsiaLauncher = "wgc_api.exe";

}  // namespace jx
