#pragma once
// Work inside one folder (the game folder) that never leaves it.
//
// Why. Another local user who may write a shared game folder can swap one of
// its folders for a symbolic link at any moment. Code that checks a path and
// later works on the same path ("is it below the game folder? then copy to
// it") can be led out between the check and the work: the copy then writes,
// the delete deletes, wherever the link points. Checking harder does not
// help; the check and the work have to be one step.
//
// How. A Beneath opens its root folder once and keeps the descriptor. Every
// operation names its target by an entry relative to that root and resolves
// it from the descriptor, one folder at a time, never following a link:
//   - with openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel
//     has it (probed once per process; ENOSYS, EPERM or EINVAL make every
//     later Beneath walk instead);
//   - otherwise component by component with openat(O_NOFOLLOW |
//     O_DIRECTORY), which a link fails with ELOOP.
// The last component is then acted on relative to the opened parent folder
// (openat, fstatat AT_SYMLINK_NOFOLLOW, renameat2, unlinkat, mkdirat,
// linkat), so no path is ever looked up twice. A link swapped in anywhere
// fails the operation (ELOOP, ENOTDIR) instead of leading out; a folder moved
// away while we hold it keeps receiving our work, which then lands in that
// folder, never behind a link.
//
// Entries come from packages and registries: "\" and "/" both separate,
// empty and "." components are dropped, and an entry with "..", an absolute
// entry, a drive letter or a zero byte is refused (is_safe_relative). The
// game was made for a file system that ignores letter case, so each
// component is matched against what exists: the name as written when it
// exists, else the first entry equal to it without ASCII letter case, else
// (missing) as written, exactly as resolve_nocase does.
//
// Final components that are links are refused too: they are never read,
// written through, replaced, renamed or deleted. (A check of the last
// component and the act on it are two calls; what a swap between them can
// achieve is to have the link itself replaced or removed, inside the root.)
//
// Results: operations answer true or false (or an empty optional, an invalid
// Fd) and leave errno set on failure: ELOOP for a link on the way or at the
// end, ENOTDIR for a file where a folder is needed, ENOENT for something
// missing, EINVAL for a refused entry, EBADF for an invalid Beneath.
//
// Using it (copying a package file in):
//   fs::Beneath game(game_folder);
//   if (!game.valid()) → the game folder cannot be opened
//   game.create_parents("res_mods\\1.0\\gui\\a.xml");
//   game.copy_in("res_mods\\1.0\\gui\\a.xml", extraction / "Files/res_mods/1.0/gui/a.xml");
//   game.rename("res_mods/1.0/gui/a.xml", "res_mods/1.0/gui/a.xml_bak", fs::Beneath::Replace::No);
//   game.remove_file("res_mods/1.0/gui/a.xml_bak");
//
// A Beneath may be used from several threads at once; it holds no state that
// an operation changes.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs/durable.h"

namespace jx::fs {

class Beneath {
public:
    // How entries are resolved. Auto uses openat2 when the kernel has it;
    // Walk always goes component by component (tests run both).
    enum class Resolver { Auto, Walk };
    // What a name is, seen without following it.
    enum class Kind { Missing, File, Folder, Link, Other };
    struct Entry {
        std::string name;
        Kind kind = Kind::Other;
    };
    // Whether a rename may replace what stands at its target.
    enum class Replace { Yes, No };

    // Opens `root` (an absolute path to a folder; the root itself may be
    // reached through links, it is the one path trusted as given).
    explicit Beneath(const std::filesystem::path& root, Resolver resolver = Resolver::Auto);
    Beneath(Beneath&&) noexcept = default;
    Beneath& operator=(Beneath&&) noexcept = default;

    // False when the root could not be opened as a folder.
    bool valid() const { return root_fd_.valid(); }
    const std::filesystem::path& root() const { return root_; }
    // True when entries are resolved with openat2.
    bool uses_openat2() const { return openat2_; }

    // The entry as it exists: "/"-separated, each existing component spelled
    // as on disk, missing ones as written. Empty entry: "". Nothing when the
    // entry is refused or a link or a file stands in the way.
    std::optional<std::string> locate(std::string_view entry) const;
    // root / locate(entry) for messages and records; empty when refused.
    // Never work on this path: it is only a name.
    std::filesystem::path path_of(std::string_view entry) const;
    // The entry that `path` (a path below the root, as callers that name
    // files by path hold them) names, worked out from the text alone; nothing
    // when it does not lie below the root. Work on the entry, not the path.
    std::optional<std::string> entry_of(const std::filesystem::path& path) const;

    // What the entry is, not following a final link. Kind::Missing when it
    // (or one of its folders) does not exist; nothing when it cannot be
    // reached (a link or a file on the way, a refused entry). "" is the root.
    std::optional<Kind> kind(std::string_view entry) const;
    std::optional<struct stat> stat(std::string_view entry) const;
    bool is_file(std::string_view entry) const { return kind(entry) == Kind::File; }
    bool is_folder(std::string_view entry) const { return kind(entry) == Kind::Folder; }
    // True for anything there, a link included.
    bool exists(std::string_view entry) const;

    // A plain file opened for reading (O_NOFOLLOW): invalid for a link, a
    // folder or anything else.
    Fd open_read(std::string_view entry) const;
    std::optional<std::string> read(std::string_view entry) const;
    // The names in a folder ("" is the root) in the order the file system
    // gives them, without "." and "..".
    std::optional<std::vector<Entry>> list(std::string_view folder) const;

    // Creates the folder `folder` and every missing folder on the way (as
    // written); true when it is a folder afterwards.
    bool create_folders(std::string_view folder);
    // Creates the folders that hold `entry`.
    bool create_parents(std::string_view entry);

    // Whether a written file is flushed to disk before it is renamed into
    // place (a power cut then leaves the old or the new bytes, never an empty
    // file). It costs a disk round trip per file.
    enum class Flush { No, Yes };

    // Replaces (or creates) the file `entry` with `bytes`: they are written
    // to a temporary file beside it (name + ".jxcopy<pid>_<n>"), and renamed
    // over it, so the old file stays whole when anything fails. The folders
    // must exist. Refused when a folder or a link stands there. Records and
    // registries: flushed by default.
    bool write(std::string_view entry, std::string_view bytes, Flush flush = Flush::Yes);
    // The same with the bytes of an open file (read from its current offset).
    // Payload files: not flushed by default.
    bool write_from(std::string_view entry, int source_fd, Flush flush = Flush::No);
    // The same with the bytes of a file outside the root (the program's own
    // folders: an extracted package); its last component is not followed.
    // fs::set_copy_hook's hook is asked first, as for fs::copy_file_replace.
    bool copy_in(std::string_view entry, const std::filesystem::path& source, Flush flush = Flush::No);
    // Copies a plain file beneath the root to another entry beneath it.
    bool copy(std::string_view from, std::string_view to, Flush flush = Flush::No);
    // Replaces (or creates) the file `name` (one component, spelled as it
    // is to be) in the folder `folder` (from open_folder()) with the bytes
    // that `fill` writes, as write() does: for a writer of many files, which
    // opens each folder once instead of resolving it anew for every file.
    static bool write_in(const Fd& folder, const std::string& name, const Filler& fill, Flush flush = Flush::No);

    // Renames a file or folder (not a link). Replace::No fails with EEXIST
    // when anything stands at `to` (renameat2 RENAME_NOREPLACE); Replace::Yes
    // replaces a file by a file or an empty folder by a folder, never a link.
    bool rename(std::string_view from, std::string_view to, Replace replace = Replace::Yes);
    // A second name for a plain file (linkat, the link not followed).
    bool link(std::string_view from, std::string_view to);
    // Deletes a plain file; a folder or a link is refused.
    bool remove_file(std::string_view entry);
    // Deletes an empty folder.
    bool remove_folder(std::string_view entry);
    // Deletes a folder with everything below it. Links inside are removed
    // as links (what they point to is untouched); a link as `entry` itself is
    // refused, and so is the root ("").
    bool remove_tree(std::string_view entry);
    // Flushes a folder's entries to disk (after renames that must last).
    bool sync_folder(std::string_view folder);
    // Flushes the whole file system that holds the root (fs::
    // sync_file_system): the bytes and names of every file written beneath
    // it, in one call.
    bool sync_file_system() const;
    // The folder `folder` opened (O_DIRECTORY, reached without links), for
    // work in it by descriptor: invalid when it cannot be reached.
    Fd open_folder(std::string_view folder) const { return open_entry_folder(folder); }

private:
    struct Parent;
    // Splits and checks an entry; false (EINVAL) when it is refused.
    static bool split(std::string_view entry, std::vector<std::string>& parts);
    // Opens the folder holding the last of `parts` (creating missing folders
    // when asked) and finds the last component's name as it exists.
    std::optional<Parent> parent_of(const std::vector<std::string>& parts, bool create) const;
    Fd open_folder(const std::vector<std::string>& parts, size_t count, bool create, std::string* spelled) const;
    Fd step(int dirfd, const std::string& name) const;
    Fd open_entry_folder(std::string_view entry) const;
    bool write_fd(const Parent& p, const Filler& fill, Flush flush);

    std::filesystem::path root_;
    Fd root_fd_;
    bool openat2_ = false;
};

}  // namespace jx::fs
