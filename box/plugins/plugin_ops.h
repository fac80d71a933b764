#pragma once
// The installed-plug-in registry as the management page works on it, without
// widgets: block state, block and unblock, uninstall, the date query with the
// update test, paging numbers and the clean-ups of the game and download
// folders.
//
// Registry text is kept as the bytes that came in (GBK in practice); file
// entries become paths only through registry::record_file(), which refuses
// entries that would leave their base folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/package/registry.h"

namespace jx::box::plugins {

// Where the records' files live now: the current game folder and version.
struct Place {
    std::filesystem::path game_folder;
    std::string game_version;
};

// The records of a registry in order, as the page keeps them.
using Records = std::vector<registry::Record>;

// Index (0-based) of the first record whose ID equals `id` byte for byte.
std::optional<size_t> find_record(const Records& records, const std::string& id);

// ---- block state --------------------------------------------------------------

// Block, unblock and the block test act only on plain files inside the game's
// mod folders (res_mods and mods): an entry that names a folder, something
// under res_jxw (the registry's own folder) or anything else outside the mod
// folders is passed over, so that no record can take a folder, another
// plug-in's files or the registry out of the game.

// True when, for some record with this ID (all of them, in order), a file
// entry exists with the block marker appended.
bool is_blocked(const Records& records, const Place& place, const std::string& id);

// What block() and unblock() did.
struct BlockResult {
    bool found = false;  // a record had the ID
    int skipped = 0;     // entries passed over (a folder, res_jxw, outside the mod folders)
    explicit operator bool() const { return found; }
};

// Renames every file of the first record with this ID to its blocked name.
// A file whose blocked twin already exists stays where it is (nothing is
// overwritten). Not found when no record has the ID.
BlockResult block(const Records& records, const Place& place, const std::string& id);

// Renames the blocked files of the first record with this ID back. Where the
// unblocked file already exists, the stray blocked twin is deleted. Not found
// when no record has the ID.
BlockResult unblock(const Records& records, const Place& place, const std::string& id);

// A full file path the game could use: absolute, with a last component that
// is not empty and holds none of ? / \ < > * | : and the double quote.
bool is_well_formed_file_path(const std::filesystem::path& p);

// ---- uninstall ----------------------------------------------------------------

enum class UninstallResult { Removed, NotFound, Missing, Unreadable, SaveFailed };

// Removes the first record with this ID and its files, under the registry
// lock on the file as it is now. Each entry loses both its forms, the file and
// its blocked twin: after a reinstall over a blocked plug-in both exist, and
// either one left behind would keep the plug-in in the game. A file that
// another record still lists (in either form) stays. Only plain files go:
// never a folder, never anything under res_jxw through a file entry; the
// picture is deleted only inside the registry's images folder.
// The files to delete are written to the game folder's journal before the
// first goes, so an uninstall cut short (a kill, a crash, a failed save) is
// finished by the next program that opens the game folder. SaveFailed when
// the journal cannot be written (nothing touched) or the registry cannot be
// saved (the journal stays for the next start).
UninstallResult uninstall(const Place& place, const std::string& id);

// ---- date query and update test -------------------------------------------------

// A record is queried only when its Url lies under the site's download area.
bool is_queryable(std::string_view url, std::string_view site_base);

// "/wot/date.php" for the management page and every region but "asia",
// "/wot/asiadate.php" for "asia".
std::string date_path_for_region(const std::string& region);

// Site base + date path + "?url=" + the Url percent-encoded (so that a Url
// holding "&" or "#" cannot change the query).
std::string date_query_address(std::string_view site_base, std::string_view date_path, std::string_view url);

struct UpdateTest {
    bool update = false;
    std::string link;  // field 2 of the answer when update
};

// The answer "STAMP|LINK" against the record's Author: an update when STAMP
// trimmed of spaces differs from the Author, STAMP is not empty and the
// Author is not empty. An empty answer or one without "|" is no update.
UpdateTest update_test(std::string_view answer, std::string_view author);

// ---- paging ---------------------------------------------------------------------

int page_count(int record_count);
// "第" + page + "页/共" + count + "页"
std::string page_label(int page, int count);

// The title a download shows: the name (UTF-8); when its GBK form is 50
// bytes or longer, its first 49 bytes (never half a character) and "...".
std::string download_title(const std::string& name_utf8);

// ---- clean-ups ------------------------------------------------------------------

// A folder or file path the clean-ups may touch: absolute once doubled
// separators are folded, and, with refuse_root, not the root itself. The
// folded copy serves only for the check.
bool path_check(std::string_view path, bool refuse_root);

// What a clean-up could not remove, as full paths: files, and folders that
// stayed although nothing inside them did.
using Leftovers = std::vector<std::filesystem::path>;

// Removes `folder` with everything below it when it passes the path check,
// exists as a real folder and lies inside `root` with no symbolic link on the
// way (links inside it are removed as links, never followed). No shell. What
// cannot be removed stays and the removal carries on with the rest.
Leftovers remove_folder(const std::filesystem::path& root, const std::filesystem::path& folder);

// Whether a file is being written by a running download (left alone).
using InUse = std::function<bool(const std::filesystem::path&)>;

// Moves the files of `folder` that match `pattern` ("*.*" or empty: all) to
// the trash; subfolders stay, and so do the files `in_use` names. `root`, when
// not empty, must contain the folder with no link on the way. Gives the
// number of files moved; `stayed` gets the files that could not be moved.
int delete_files_of_folder(const std::filesystem::path& folder, const std::string& pattern,
                           const std::filesystem::path& root = {}, Leftovers* stayed = nullptr,
                           const InUse& in_use = {});

// Removes res_mods, res_jxw and mods of the game folder and leaves the empty
// folders res_mods/<version>, mods/<version> and res_jxw. The registry lock
// is held while res_jxw is emptied. Gives what stayed.
Leftovers clear_all(const Place& place);

// The files the other mod box leaves in the game: three folders under
// res_mods/<version>, res_wbp, the files of gui/flash and three script files.
void clear_other_box(const Place& place);

// The question of "[ 全部清空 ]" for a region.
std::string clear_all_question(const std::string& region);

// The warnings after "[ 全部清空 ]" and "[ 清空已下载 ]" when something stayed:
// the first ten of them by name (below the game folder, or the file name of a
// package), then how many there are in all.
std::string clear_all_leftovers_text(const Place& place, const Leftovers& stayed);
std::string clear_downloads_leftovers_text(const Leftovers& stayed);

}  // namespace jx::box::plugins
