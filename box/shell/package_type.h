#pragma once
// Makes JXWInstaller the opener of plug-in package files (*.jxw) for this
// user, the freedesktop way: a MIME type for the extension and a desktop
// entry for the installer that declares it. Written at every start, so a box
// moved to another folder points the association at itself again.
#include <filesystem>
#include <string>
#include <string_view>

#include "box/downloads/package_kind.h"

namespace jx::box {

inline constexpr const char* kPackageMimeType = "application/x-jxw";
// File names under the user's data folder.
inline constexpr const char* kPackageMimeFile = "mime/packages/x-jxw.xml";
inline constexpr const char* kInstallerDesktopFile = "applications/JXWInstaller.desktop";
// The box's own entry (application menus; docks match it to the window by
// StartupWMClass and to the download progress signal by its name) and icon.
inline constexpr const char* kBoxDesktopFile = "applications/JX_box.desktop";
inline constexpr const char* kBoxIconName = "jx_box";
inline constexpr const char* kBoxIconFile = "icons/hicolor/256x256/apps/jx_box.png";
// The window class of the box's windows: Qt names it after the application.
inline constexpr const char* kBoxWindowClass = "JX_box";

// The user's data folder of the desktop: XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path desktop_data_home();

// One argument of a desktop entry's Exec key, quoted as the desktop-entry
// format of freedesktop.org asks ("..." with \ " ` $ escaped, then the string escapes of
// the file format and %% for a percent sign). Empty when the argument holds a
// control character, which an Exec line cannot carry.
std::string quote_exec_argument(const std::string& arg);

// Writes the MIME type and the installer's desktop entry under `data_home`.
// False, writing nothing, when program folder/JXWInstaller does not exist.
// Failures to write are ignored (true is still given): the box works without
// the association. Files that already hold the same text are not rewritten;
// when the MIME file changes and update-mime-database is installed, the
// user's MIME cache is refreshed.
bool register_package_type(const std::filesystem::path& program_folder,
                           const std::filesystem::path& data_home);

// Writes the box's desktop entry (Exec: program folder/JX_box) and, when
// `icon_png` is not empty, its icon under `data_home`. False, writing
// nothing, when the program folder's path holds a control character, which
// an entry cannot carry. Files already holding the same bytes are not
// rewritten.
bool register_box_entry(const std::filesystem::path& program_folder, const std::filesystem::path& data_home,
                        const std::string& icon_png);

// The package type with the installer's entry for the running box, written
// at every start. Gives what register_package_type() gives; an installed
// box writes nothing and gives whether its installer is there.
bool register_package_type();

// The running box's own entry with its icon (drawn when a GUI application
// exists), written once the start is through: drawing and compressing the
// icon is work the window's first frames need not wait for. An installed box
// writes nothing.
void register_box_entry();

}  // namespace jx::box
