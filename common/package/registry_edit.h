#pragma once
// Changing the registry and the files its records name, safely.
//
// - edit_registry(): one read-change-save under the registry lock, on the
//   file as it is now (never on a copy read earlier, which would drop what
//   another program wrote meanwhile). An unreadable file is never rewritten.
// - record_file(): where a record's entry lives, or nothing when the entry
//   would reach outside its base folder (absolute, "..", a drive, or a
//   symbolic link on the way).
// - rename_no_replace(): a rename that never overwrites what is there.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/package/registry.h"

namespace jx::registry {

enum class EditResult {
    Saved,       // the change was made and the file replaced atomically
    Unchanged,   // the change function made no change (nothing written)
    Missing,     // no registry file
    Unreadable,  // the file exists but cannot be parsed: left as it is
    SaveFailed,  // the write failed; the old file is still whole
};

// Holds the registry lock, opens game folder + res_jxw/list.xml, runs
// `change` on it and saves when `change` answers true.
EditResult edit_registry(const std::filesystem::path& game_folder, const std::function<bool(Registry&)>& change);

// Renames `from` to `to` only when nothing exists at `to`, atomically
// (renameat2 RENAME_NOREPLACE; link and unlink where the file system lacks
// it). False when `to` exists or the rename failed.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// base / entry with each component matched without letter case, for an entry
// kept as registry bytes (UTF-8 or GBK). Nothing when the entry is not a safe
// relative path or when a component below `base` on the way to the file is a
// symbolic link. The last component may itself be a link: renaming or
// deleting it acts on the link, never on what it points to.
std::optional<std::filesystem::path> record_file(const std::filesystem::path& base, std::string_view entry);

// The picture file of a record, when `image` (a full path kept as registry
// bytes) lies directly in the registry's images folder; nothing otherwise.
std::optional<std::filesystem::path> record_image(const std::filesystem::path& game_folder, std::string_view image);

// Every record of the document in order, read in one pass (Registry::record()
// walks the children from the start each time).
std::vector<Record> all_records(Registry& reg);
// The record elements of the document in order (one pass), and the fields of
// one of them: for callers that keep the document and read a few records.
std::vector<pugi::xml_node> record_nodes(Registry& reg);
Record record_of(pugi::xml_node package);
// The text of a record's ID, as Registry::field() gives it.
std::string id_of(pugi::xml_node package);

// Where a record's file entry lands inside the game folder, by the first
// component below it (letter case ignored): res_jxw holds the registry, its
// pictures, lock and journal, which no file entry may touch; res_mods and mods
// are the mod folders, where the plug-ins' files live. A path that is not
// below the game folder is in neither.
bool in_registry_folder(const std::filesystem::path& game_folder, const std::filesystem::path& p);
bool in_mod_folders(const std::filesystem::path& game_folder, const std::filesystem::path& p);

// True when some component of `p` below `root` (root excluded, `p` included)
// is a symbolic link, or when `p` is not below `root`.
bool leaves_folder(const std::filesystem::path& root, const std::filesystem::path& p);

}  // namespace jx::registry
