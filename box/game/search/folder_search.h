#pragma once
// The automatic game-folder search: the shortcuts on the player's desktop,
// the game launcher's keys in the Wine prefix's user.reg, and WeGame's
// uninstall entry in its system.reg. No widgets: questions go through a
// callback (or the process-wide message boxes), so the search can run on a
// worker thread of its own.
//
// The readers of the three file kinds it meets (.lnk shell links, .desktop
// entries, Wine registry files) are pure functions over bytes and text, and
// never crash on damaged input: a damaged shell link gives nothing, a damaged
// registry line is skipped.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "box/game/game_setup.h"
#include "common/ui/message_box.h"

namespace jx::box::game::search {

// ---------------------------------------------------------------------------
// Reading the files the search meets

// Largest shortcut (.lnk, .desktop) and registry file the search reads.
inline constexpr std::size_t kMaxShortcutBytes = std::size_t(1) << 20;
inline constexpr std::size_t kMaxRegistryBytes = std::size_t(64) << 20;

// The bytes of a regular file of at most `max_bytes` bytes (links followed).
// Anything else gives nullopt without blocking and without reading on: a
// device (/dev/zero), a FIFO or socket, a folder, a file over the size, or a
// file that grows past it while it is read.
std::optional<std::string> read_regular_file(const std::filesystem::path& file, std::size_t max_bytes);

// ---------------------------------------------------------------------------
// Where things are on this machine

// The current user's desktop folder: what `xdg-user-dir DESKTOP` prints (run
// as an argument vector, no shell), else $HOME/Desktop.
std::filesystem::path desktop_folder();

// The Wine prefix that plays the Windows side: $WINEPREFIX, else ~/.wine.
std::filesystem::path wine_prefix();

// A Windows path ("C:\Games\World_of_Tanks\") as a folder of the prefix,
// through its dosdevices links (the drive letter and every component matched
// without letter case). nullopt for anything that is not an absolute path on
// a drive letter the prefix maps, and for paths with ".." components.
// A final backslash is kept as a final "/".
std::optional<std::filesystem::path> windows_to_unix(const std::filesystem::path& prefix,
                                                     std::string_view windows_path);

// ---------------------------------------------------------------------------
// Shell links (.lnk)

struct ShellLink {
    std::uint32_t flags = 0;     // LinkFlags of the header
    std::string local_base_path;  // LinkInfo LocalBasePath (Unicode form when present), UTF-8
    std::string common_path_suffix;
    std::string target;          // local_base_path + common_path_suffix, or the
                                 // environment-variable target when there is no LinkInfo
    std::string name;            // StringData, UTF-8
    std::string relative_path;
    std::string working_dir;
    std::string arguments;
    std::string icon_location;
};

// Reads a shell link from its bytes. nullopt when the header is not a shell
// link's or any length or offset points outside the bytes. ANSI strings are
// taken as GBK (the code page of the players' Windows).
std::optional<ShellLink> parse_shell_link(std::string_view bytes);

// ---------------------------------------------------------------------------
// Desktop entries (.desktop)

struct DesktopEntry {
    std::vector<std::string> exec;  // Exec split into arguments, field codes removed
    std::string path;               // Path (working folder), or ""
};

// Reads the [Desktop Entry] group: Exec (string escapes, then the argument
// quoting of desktop entries) and Path. nullopt when there is no such group
// or no Exec.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// Splits an Exec value (after the string escapes) into arguments; nullopt
// when its quoting is broken.
std::optional<std::vector<std::string>> split_exec(std::string_view exec);

// ---------------------------------------------------------------------------
// Wine registry files (user.reg, system.reg)

struct RegValue {
    enum class Type { String, ExpandString, Other };
    std::string name;   // "" for the default value (@)
    Type type = Type::Other;
    std::string text;   // UTF-8 text for String and ExpandString (up to a zero character), else ""
    std::size_t size = 0;  // size of the data in bytes, as Windows reports it
};

struct RegKey {
    std::string path;  // "Software\Wargaming.net\Launcher\Apps\wot"
    std::vector<RegValue> values;
};

class RegistryFile {
public:
    // Keys in the order the file lists them.
    std::vector<RegKey> keys;

    // A key that the file holds, directly or as the parent of one it holds.
    // Paths are matched without letter case.
    bool has_key(std::string_view path) const;
    // The key with its values as the file lists it; nullptr when the file
    // has no header of that name (also for a key that only has subkeys).
    const RegKey* find(std::string_view path) const;
    // Names of the key's direct subkeys, in the file's order.
    std::vector<std::string> subkeys(std::string_view path) const;
    // The value of that name (matched without case; "" is the default
    // value); nullopt when the key or the value is missing.
    std::optional<RegValue> value(std::string_view path, std::string_view name) const;

private:
    friend RegistryFile parse_registry(std::string_view text);
    // Key paths as compared (without letter case), filled by parse_registry;
    // computed on each use for keys added by hand.
    std::vector<std::string> folded_paths_;
    std::unordered_map<std::string, std::size_t> index_;  // folded path -> keys[]
    std::string folded_path(std::size_t i) const;
};

// Reads a registry file as Wine writes it. Lines that cannot be read (cut
// mid-way, unknown forms) are skipped; values after a header that cannot be
// read belong to no key.
RegistryFile parse_registry(std::string_view text);

// Windows-style expansion of %NAME% (names without case); unknown names stay
// as written.
std::string expand_environment(std::string_view text,
                               const std::map<std::string, std::string>& vars);

// The environment a program of the prefix sees (USERPROFILE, APPDATA,
// ProgramFiles, SystemRoot, ...), from the prefix's registry files; names
// upper-cased.
std::map<std::string, std::string> prefix_environment(const RegistryFile& user_reg,
                                                      const RegistryFile& system_reg);

// ---------------------------------------------------------------------------
// Game managers' files (Lutris and Bottles YAML, Steam's VDF)

// Largest game-manager file the search reads (a game config, bottle.yml,
// libraryfolders.vdf, an app manifest).
inline constexpr std::size_t kMaxSetupFileBytes = std::size_t(1) << 20;

// The block mappings of a YAML file as the managers write them, flattened:
// "game.exe" -> "/home/p/Games/wot/WoTLauncher.exe". Plain, single- and
// double-quoted scalars; sequence items and flow collections are passed
// over. nullopt for a file that is not such YAML (tab indentation, a line
// that is neither a key nor an item, unterminated quotes, nesting past 64).
std::optional<std::map<std::string, std::string>> parse_simple_yaml(std::string_view text);

// A VDF (KeyValues text) file flattened to lower-cased key paths:
// "libraryfolders/1/path" -> "/mnt/games/SteamLibrary". nullopt when its
// quoting or braces are broken or it nests past 64.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_vdf(std::string_view text);

// ---------------------------------------------------------------------------
// The search

struct SearchCallbacks {
    // Shows a message box and gives the answer; kinds as in message_box.h.
    // Empty: the process-wide message boxes (jx::show_message).
    std::function<jx::MsgAnswer(int kind, const std::string& text, const std::string& title)> ask;
    // True when the folder holds the game (folder_has_game). Required; a
    // folder is only proposed when it says yes.
    std::function<bool(const std::filesystem::path& folder)> has_game;
    // The player said Yes to this folder (apply_game_folder). The search ends.
    std::function<void(const std::filesystem::path& folder)> apply;
    // Shows the settings page (with the launcher-key message). May be empty.
    std::function<void()> show_settings_page;
};

struct SearchPlaces {
    std::filesystem::path desktop;  // the player's desktop folder
    std::filesystem::path prefix;   // the Wine prefix
    // Where the game managers keep their files; an empty one is not looked at.
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
    std::filesystem::path home;         // ~ (~/.steam/steam, Flatpak data)
};

// desktop_folder(), wine_prefix() and the folders of the current user.
SearchPlaces default_places();

// Every Wine setup of this machine that may hold the game, in the order the
// search visits them: plain Wine in `places.prefix`; plain Wine in each
// prefix a desktop entry names (env WINEPREFIX=... wine ..., on the desktop
// or among Wine's menu entries); each Lutris game (games/*.yml: game.prefix,
// game.exe, wine.version -> runners/wine/<version>/bin/wine); each bottle
// (bottles/*/bottle.yml: Name, Path, Custom_Path, Runner); each Steam app of
// each library (libraryfolders.vdf, appmanifest_<appid>.acf, its
// compatdata/<appid>/pfx). A file that cannot be read (damaged, too big, not
// a regular file) leaves its setup out.
std::vector<GameSetup> find_setups(const SearchPlaces& places);

// A desktop shortcut (.lnk or .desktop) whose target contains
// "wotlauncher.exe" in exactly that case gives the folder of that target
// (ending in "/"), or an empty path when the folder cannot be had on this
// machine; any other file gives nullopt. `prefix` maps Windows paths unless a
// desktop entry names a prefix of its own (env WINEPREFIX=...). A desktop
// entry that starts a shell link (as Wine writes them) is followed to the
// link's target.
std::optional<std::filesystem::path> launcher_folder_of_shortcut(const std::filesystem::path& file,
                                                                 const std::filesystem::path& prefix);

// Runs the three stages, asking about every folder found until the player
// says Yes or the stages are done: the desktop, then the launcher's keys of
// every setup's prefix, then WeGame's entry of every prefix, then the game
// folders the managers name (a Steam app's folder, a Lutris game's). A folder
// is proposed once. Callable from any thread.
void auto_find_game_folder(const SearchCallbacks& callbacks, const SearchPlaces& places = default_places());

}  // namespace jx::box::game::search
