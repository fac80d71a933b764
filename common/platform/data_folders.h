#pragma once
// Where the three programs keep what they write, by the kind of program
// folder they run from.
//
// A portable program folder (a development build, the release tarball
// unpacked in the player's home) is writable: the settings file lives in it
// (Config/config.ini), the download folders and the effect data beside the
// programs, and the box updates itself in place.
//
// An installed program folder (the Debian package's /usr/lib/tarvel-box) is
// the package manager's: it holds the marker file kInstalledMarker, or this
// user simply cannot write to it. Each user's settings, downloads and caches
// then live in the XDG folders:
//   settings   $XDG_CONFIG_HOME/tarvel-box/config.ini  (~/.config/...)
//   data       $XDG_DATA_HOME/tarvel-box/              (~/.local/share/...)
//   caches     $XDG_CACHE_HOME/tarvel-box/             (~/.cache/...)
// and updates come from the package manager, never from the box.
//
// Everything the programs write outside the game folder goes through these
// functions, so the box, the installer and the updater agree on one place.
#include <filesystem>

namespace jx::platform {

enum class FolderLayout { Portable, Installed };

// File name of the marker a system package puts into its program folder.
inline constexpr const char* kInstalledMarker = "system-package";

// The layout of `program_folder`: Installed when it holds the marker or this
// user cannot write to it (a read-only mount, another owner), else Portable.
FolderLayout folder_layout(const std::filesystem::path& program_folder);
// The layout of program_folder().
FolderLayout folder_layout();

// The settings file the box and the installer share: program folder +
// Config/config.ini (portable), or $XDG_CONFIG_HOME/tarvel-box/config.ini
// (installed). Nothing is created.
std::filesystem::path settings_file();

// The folder under which the box keeps its download folders and the effect
// data: the program folder (portable), or user_data_folder() (installed).
std::filesystem::path data_folder();

// The folder for caches that may be thrown away: user_data_folder()
// (portable, as before), or $XDG_CACHE_HOME/tarvel-box (installed), created
// with mode 0700.
std::filesystem::path cache_folder();

// True when the box may replace itself (portable layout).
inline bool self_update_allowed(const std::filesystem::path& program_folder) {
    return folder_layout(program_folder) == FolderLayout::Portable;
}

// What the box and the updater tell the player when a newer release exists
// but the program folder belongs to the system's package manager: the newest
// version follows the first part, the second part ends the text.
inline constexpr const char* kPackagedUpdateText1 = "Tarvel盒子有新版本：";
inline constexpr const char* kPackagedUpdateText2 =
    "\r\n本机的Tarvel盒子由系统的软件包管理器安装，请用软件包管理器（例如 apt）更新。";
inline constexpr const char* kPackagedUpdateTitle = "有新版本";

}  // namespace jx::platform
