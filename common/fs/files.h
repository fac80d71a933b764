#pragma once
// File-system helpers shared by the three programs.
//
// Paths are std::filesystem::path holding UTF-8 bytes. Entries that come from
// packages and the registry may use backslashes; join_entry() turns them into
// native separators only when they are joined to a folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jx::fs {

namespace stdfs = std::filesystem;

// True for an existing file or folder of that name.
bool file_exists(const stdfs::path& p);
// True only for an existing directory.
bool folder_exists(const stdfs::path& p);
// Creates the folder with all missing parents; true when it exists afterwards.
bool create_folder_path(const stdfs::path& p);
// Deletes one file (never a folder); false when it was not deleted.
bool delete_file(const stdfs::path& p);
// Renames a file or folder; fails when the target exists.
bool rename_path(const stdfs::path& from, const stdfs::path& to);
// Removes a folder with everything below it. Refuses the root, an empty path
// and relative paths.
bool remove_tree(const stdfs::path& p);
// Copies one file, replacing the target: the bytes go to a temporary file
// beside the target, which is renamed over it only once it is complete, so a
// failed copy (full disk, read-only target, a folder in the way) leaves the
// old file as it was. False when the copy failed.
bool copy_file_replace(const stdfs::path& from, const stdfs::path& to);

// The temporary files of copy_file_replace and write_file_atomic are named
// after their target: the target's name + ".jxcopy" (a copy) or ".tmp" (an
// atomic write) + the writer's process id + "_" + a counter. For a name of
// that form, the name of the file it was being written for; nothing for any
// other name. A program killed while it writes leaves such a file behind;
// whoever knows which files were being written finds them by this.
std::optional<std::string> write_temporary_target(std::string_view name);

// Test seam: when set, called before every copy_file_replace (on the thread
// that copies); a false answer makes that copy fail as a full disk would.
// Pass an empty function to remove it.
using CopyHook = std::function<bool(const stdfs::path& from, const stdfs::path& to)>;
void set_copy_hook(CopyHook hook);
// Asks the hook about one copy (true when none is set). Every copy of a file
// into a folder calls it first, the path-based and the descriptor-based one.
bool copy_hook_allows(const stdfs::path& from, const stdfs::path& to);

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file(const stdfs::path& p);
// Writes bytes to a temporary file beside `p`, flushes it and renames it over
// `p`, then flushes the folder, so a reader never sees half a file and a
// crash never loses the old one: fs::replace_file (durable.h) with its
// defaults. A link at `p` is replaced, not followed.
bool write_file_atomic(const stdfs::path& p, std::string_view bytes);
// Plain write (replace) without the atomic dance, for large payload files.
bool write_file(const stdfs::path& p, std::string_view bytes);

// Writes all bytes to a file descriptor (retrying short writes).
bool write_all(int fd, std::string_view bytes);

// Waits for an exclusive flock() on an open descriptor, waiting on when a
// signal cuts the wait short. False when the lock cannot be had; the caller
// keeps the descriptor (closing it releases the lock). fs::FileLock
// (durable.h) holds a lock file this way.
bool lock_exclusive(int fd);

// Size of a file in bytes, or -1.
long long file_size(const stdfs::path& p);

// Bytes free for this user on the file system that holds `p` (or would hold
// it: its nearest existing folder); no answer counts as room enough (the
// largest number).
unsigned long long free_bytes(const stdfs::path& p);

// An entry from outside (package, registry, site answer) is safe when it is
// relative, names no drive, and has no ".." component. Separators may be "/"
// or "\".
bool is_safe_relative(std::string_view entry);

// Components of an entry: "/" and "\" separate; empty and "." components
// are dropped.
std::vector<std::string> split_entry(std::string_view entry);

// base / entry with "\" and "/" in entry turned into native separators.
// Empty and "." components are dropped.
stdfs::path join_entry(const stdfs::path& base, std::string_view entry);

// Resolves base / entry inside a folder that behaves as if letter case did not
// matter (the game folder): each component of `entry` is matched without case
// against what exists, and components that do not exist are kept as written.
stdfs::path resolve_nocase(const stdfs::path& base, std::string_view entry);

// Ensures a folder path string ends with the native separator.
std::string with_trailing_separator(std::string folder);

// UTF-8 text of a path.
inline std::string u8(const stdfs::path& p) { return p.string(); }

}  // namespace jx::fs
