/*
 * Resolves every entry from the descriptor of the root folder opened in the constructor. split
 * checks the entry, and parent_of opens the folder that holds its last component through
 * open_folder: one openat2 call when the kernel has it, else a walk of step calls with each name
 * matched by spelled_in. Each operation then acts on the last name relative to that folder with
 * the *at calls. The only state shared between objects is g_openat2, set once a probe answers; a
 * Beneath itself changes nothing after construction. Failures give false, an empty optional or an
 * invalid Fd, with errno kept from the failing call.
 */
#include "common/fs/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "common/fs/files.h"

namespace jx::fs {

namespace stdfs = std::filesystem;

namespace {

// Keeps errno across clean-up calls that may change it.
struct SavedErrno {
    // Taken when the object is made, so the destructor puts back the errno of the failure that
    // came before the clean-up.
    int value = errno;
    ~SavedErrno() { errno = value; }
};

// Used for every folder opened on the way: O_NOFOLLOW with O_DIRECTORY makes a link in the last
// place fail rather than be entered.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// RESOLVE_BENEATH refuses any resolution that would leave dirfd (an absolute path, ".." above it);
// the other two refuse every symbolic link and magic link on the way.
constexpr unsigned long long kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;

// -1 not probed yet, 0 missing (or forbidden), 1 there.
std::atomic<int> g_openat2{-1};

// openat2 through syscall with the given open flags and kResolve; the new descriptor, or -1 with
// errno set.
int sys_openat2(int dirfd, const char* path, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = kResolve;
    return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

// Byte by byte through std::tolower on unsigned char, so only letters the current locale folds are
// matched; different lengths are never equal.
bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Anything that is not a file, folder or link (a pipe, socket or device) is Other.
Beneath::Kind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return Beneath::Kind::File;
    if (S_ISDIR(mode)) return Beneath::Kind::Folder;
    if (S_ISLNK(mode)) return Beneath::Kind::Link;
    return Beneath::Kind::Other;
}

// Names in the folder `dirfd`, without "." and "..", in the file system's
// order. The folder's own descriptor is left as it was.
std::optional<std::vector<Beneath::Entry>> names_in(int dirfd) {
    // A second descriptor for the same folder, because fdopendir takes ownership of the one it
    // gets and closedir closes it; dirfd stays open for the caller and for the fstatat below.
    const int lfd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lfd < 0) return std::nullopt;
    DIR* d = ::fdopendir(lfd);
    if (!d) {
        SavedErrno keep;
        ::close(lfd);
        return std::nullopt;
    }
    std::vector<Beneath::Entry> out;
    // readdir returns null both at the end and on error; errno reset before each call tells the
    // two apart.
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Beneath::Entry entry{name, Beneath::Kind::Other};
        switch (e->d_type) {
            case DT_REG: entry.kind = Beneath::Kind::File; break;
            case DT_DIR: entry.kind = Beneath::Kind::Folder; break;
            case DT_LNK: entry.kind = Beneath::Kind::Link; break;
            // Some file systems give no type in d_type; fstatat without following fills it in, and
            // a name gone between readdir and fstatat is skipped.
            case DT_UNKNOWN: {
                struct stat st;
                if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) entry.kind = kind_of(st.st_mode);
                else continue;  // gone meanwhile
                break;
            }
            default: break;
        }
        out.push_back(std::move(entry));
        // push_back or fstatat may have set errno; cleared so that only a readdir failure is seen
        // after the loop.
        errno = 0;
    }
    // Read before closedir, which could change it.
    const int err = errno;
    ::closedir(d);
    if (err != 0) {
        errno = err;
        return std::nullopt;
    }
    return out;
}

// The name of `part` in the folder `dirfd` as it exists: itself when it
// exists, else the first name equal to it without letter case, else itself
// with `found` false.
std::string spelled_in(int dirfd, const std::string& part, bool& found) {
    struct stat st;
    found = true;
    // An exact match wins without listing the folder; found is true even when the name is a link
    // or a file, so callers check the kind themselves.
    if (::fstatat(dirfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return part;
    found = false;
    // Any error other than missing (EACCES, ENOTDIR, ELOOP) comes back as it is, with found false
    // and no case-folded search.
    if (errno != ENOENT) return part;
    // Search in readdir order: with "Gui" and "GUI" both present and "gui" asked, whichever is
    // listed first is taken. A folder that cannot be listed counts as no match.
    if (const auto names = names_in(dirfd)) {
        for (const auto& e : *names) {
            if (iequals_ascii(e.name, part)) {
                found = true;
                return e.name;
            }
        }
    }
    // The listing may have changed errno; callers need ENOENT to tell missing from unreachable.
    errno = ENOENT;
    return part;
}

// Reads from the source's current offset to end of file, retrying on EINTR; each chunk goes to
// write_all, and its false ends the copy.
bool copy_fd(int from, int to) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(from, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_all(to, std::string_view(buf, static_cast<size_t>(n)))) return false;
    }
}

// Empties the folder `fd` without following any link: links and files are
// unlinked, folders emptied and removed. False when something stayed.
bool clear_folder(int fd) {
    const auto names = names_in(fd);
    if (!names) return false;
    bool ok = true;
    for (const auto& e : *names) {
        struct stat st;
        // Looked at again without following, since the listing's type may be stale; a name gone
        // meanwhile is not a failure.
        if (::fstatat(fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // kFolderFlags: a folder swapped for a link after the fstatat fails here instead of
            // being emptied through the link.
            Fd sub(::openat(fd, e.name.c_str(), kFolderFlags));
            if (sub) {
                if (!clear_folder(sub.get())) ok = false;
                // Released before the removal and the next name, so open descriptors never exceed
                // the depth of the tree.
                sub.reset();
                if (::unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
                continue;
            }
            // Swapped for a link or a file since: that name goes as it is.
            if (errno != ELOOP && errno != ENOTDIR) {
                ok = false;
                continue;
            }
        }
        // A name already gone counts as removed.
        if (::unlinkat(fd, e.name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
    }
    return ok;
}

// F_DUPFD_CLOEXEC gives a copy callers may close or move without touching root_fd_; an invalid Fd
// on failure.
Fd dup_fd(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// A file replaced in an opened folder: the temporary file and its target
// share the folder, so the rename cannot be redirected. The folder is
// flushed by the callers that need it.
bool replace_in(int folder_fd, const std::string& name, const Filler& fill, Beneath::Flush flush) {
    ReplaceOptions options;
    options.links = ReplaceOptions::Links::Refuse;
    options.temporary = Temporary::Copy;
    options.flush = flush == Beneath::Flush::Yes;
    // Folder flushing is left to sync_folder or sync_file_system.
    options.sync_folder = false;
    return replace_file_at(folder_fd, name, fill, options).ok();
}

}  // namespace

// What parent_of answers: fd owns the opened holding folder; found tells whether name was matched
// on disk or is the written spelling of something missing.
struct Beneath::Parent {
    Fd fd;             // the folder holding the last component
    std::string name;  // the last component as it exists, or as written
    bool found = false;
};

Beneath::Beneath(const stdfs::path& root, Resolver resolver) : root_(root) {
    // An empty root gives an invalid Beneath with ENOENT.
    if (root.empty()) {
        errno = ENOENT;
        return;
    }
    // Plain open: links in the root's own path are followed; only what lies below it is resolved
    // without links.
    root_fd_.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Walk neither probes nor reads g_openat2, so openat2_ stays false.
    if (!root_fd_ || resolver == Resolver::Walk) return;
    int state = g_openat2.load();
    // The probe opens "." beneath the root. Success stores 1, the listed errors store 0 for every
    // later Beneath; any other error (EACCES, EMFILE) stores nothing, so this Beneath walks and
    // the next one probes again.
    if (state < 0) {
        SavedErrno keep;
        const int fd = sys_openat2(root_fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            state = 1;
            g_openat2.store(1);
        } else if (errno == ENOSYS || errno == EPERM || errno == EINVAL || errno == E2BIG || errno == EOPNOTSUPP) {
            // No openat2 (an old kernel, or a sandbox that forbids it).
            state = 0;
            g_openat2.store(0);
        }
    }
    openat2_ = state == 1;
}

bool Beneath::split(std::string_view entry, std::vector<std::string>& parts) {
    // parts are filled before is_safe_relative is asked; a refused entry clears them again.
    parts = split_entry(entry);
    // The empty entry names the root; everything else has to be a plain
    // relative entry.
    if (entry.empty() || is_safe_relative(entry)) return true;
    parts.clear();
    errno = EINVAL;
    return false;
}

Fd Beneath::step(int dirfd, const std::string& name) const {
    Fd fd;
    if (openat2_) {
        // openat2 can answer EAGAIN when a rename or mount races the lookup; after 8 such answers
        // the plain openat below is used.
        for (int tries = 0; tries < 8; ++tries) {
            fd.reset(sys_openat2(dirfd, name.c_str(), kFolderFlags));
            if (fd || errno != EAGAIN) break;
        }
    }
    // A single component with O_NOFOLLOW cannot leave `dirfd` either.
    if (!openat2_ || (!fd && errno == EAGAIN)) fd.reset(::openat(dirfd, name.c_str(), kFolderFlags));
    // Example: name is a link to a folder; O_DIRECTORY can report ENOTDIR, and the fstatat turns
    // that into ELOOP so callers see a link.
    if (!fd && errno == ENOTDIR) {
        // A link met with O_DIRECTORY reads as "not a folder"; say what it is.
        struct stat st;
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        else errno = ENOTDIR;
    }
    return fd;
}

Fd Beneath::open_folder(const std::vector<std::string>& parts, size_t count, bool create, std::string* spelled) const {
    if (!valid()) {
        errno = EBADF;
        return Fd();
    }
    if (spelled) spelled->clear();
    // Count 0 is the root itself; a duplicate, so the caller owns what it gets.
    if (count == 0) return dup_fd(root_fd_.get());
    if (openat2_) {
        // The whole way at once, as written; a component spelled otherwise
        // on disk (or missing) sends us on the walk below.
        std::string joined;
        // Example: parts {res_mods, 1.0, gui} with count 2 gives "res_mods/1.0". There is no case
        // matching here, so it succeeds only when every component exists exactly as written.
        for (size_t i = 0; i < count; ++i) joined += (i ? "/" : "") + parts[i];
        const int fd = sys_openat2(root_fd_.get(), joined.c_str(), kFolderFlags);
        if (fd >= 0) {
            // Matched as written, so the written spelling is the spelling on disk.
            if (spelled) *spelled = joined;
            return Fd(fd);
        }
        // Anything else (a link, a file on the way, a race) is taken step
        // by step below, so that the answer and its error are the walk's.
    }
    Fd cur = dup_fd(root_fd_.get());
    std::string way;
    // The loop ends early once step fails; errno is then step's.
    for (size_t i = 0; i < count && cur; ++i) {
        bool found = false;
        std::string name = spelled_in(cur.get(), parts[i], found);
        if (!found) {
            // Unreachable, or missing without create: an invalid Fd with spelled_in's errno.
            if (errno != ENOENT || !create) return Fd();
            // A new folder gets the written spelling and mode 0755 less the umask.
            if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0) {
                if (errno != EEXIST) return Fd();
                // If what appeared meanwhile is a file or a link, the step below fails with
                // ENOTDIR or ELOOP.
                name = spelled_in(cur.get(), parts[i], found);  // made by someone else meanwhile
            }
        }
        cur = step(cur.get(), name);
        // Built from the names as found, so *spelled matches what is on disk.
        way += (i ? "/" : "") + name;
    }
    if (cur && spelled) *spelled = way;
    return cur;
}

std::optional<Beneath::Parent> Beneath::parent_of(const std::vector<std::string>& parts, bool create) const {
    // The root has no holding folder: EINVAL.
    if (parts.empty()) {
        errno = EINVAL;
        return std::nullopt;
    }
    Parent p;
    // Only the folders before the last component; with create, missing ones are made as written.
    p.fd = open_folder(parts, parts.size() - 1, create, nullptr);
    if (!p.fd) return std::nullopt;
    p.name = spelled_in(p.fd.get(), parts.back(), p.found);
    // A missing last name still gives a Parent (found false, spelled as written) so that writes
    // and renames can create it; any other lookup error fails.
    if (!p.found && errno != ENOENT) return std::nullopt;
    return p;
}

Fd Beneath::open_entry_folder(std::string_view entry) const {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return Fd();
    return open_folder(parts, parts.size(), false, nullptr);
}

std::optional<std::string> Beneath::locate(std::string_view entry) const {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return std::nullopt;
    if (!valid()) {
        errno = EBADF;
        return std::nullopt;
    }
    Fd cur = dup_fd(root_fd_.get());
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool found = false;
        const std::string name = spelled_in(cur.get(), parts[i], found);
        // A name that cannot be looked up, as opposed to missing, gives nothing.
        if (!found && errno != ENOENT) return std::nullopt;
        out += (i ? "/" : "") + name;
        // The last component is never stepped into, so it may be a file or a link.
        if (i + 1 == parts.size()) break;
        // Example: "A/b/c" where A exists as "a" and b is missing: the answer is "a/b/c", the rest
        // copied as written without further lookups.
        if (!found) {
            for (size_t j = i + 1; j < parts.size(); ++j) out += "/" + parts[j];
            break;
        }
        // A file or link as a middle component fails here (ENOTDIR or ELOOP).
        cur = step(cur.get(), name);
        if (!cur) return std::nullopt;
    }
    return out;
}

stdfs::path Beneath::path_of(std::string_view entry) const {
    const auto rel = locate(entry);
    if (!rel) return {};
    // The empty entry is the root itself, without a trailing separator.
    return rel->empty() ? root_ : root_ / *rel;
}

std::optional<std::string> Beneath::entry_of(const stdfs::path& path) const {
    stdfs::path root = root_.lexically_normal();
    // "/game/" normalizes to a path with an empty filename; its parent "/game" drops the separator
    // so lexically_relative compares like parts. "/" stays as it is.
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
    const stdfs::path rel = path.lexically_normal().lexically_relative(root);
    // Empty (no relation to the root), "." (the root itself) or a leading ".." (outside): nothing,
    // so the root is never an entry here.
    if (rel.empty() || rel == "." || *rel.begin() == "..") return std::nullopt;
    // generic_string gives "/" separators, which split accepts.
    return rel.generic_string();
}

std::optional<struct stat> Beneath::stat(std::string_view entry) const {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return std::nullopt;
    struct stat st;
    // The root is examined through its own descriptor, having no parent.
    if (parts.empty()) {
        if (!valid()) {
            errno = EBADF;
            return std::nullopt;
        }
        if (::fstat(root_fd_.get(), &st) != 0) return std::nullopt;
        return st;
    }
    const auto p = parent_of(parts, false);
    if (!p) return std::nullopt;
    // AT_SYMLINK_NOFOLLOW: a final link is reported as a link.
    if (::fstatat(p->fd.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return st;
}

std::optional<Beneath::Kind> Beneath::kind(std::string_view entry) const {
    if (const auto st = stat(entry)) return kind_of(st->st_mode);
    // ENOENT comes from a missing last name or a missing folder on the way; ELOOP, ENOTDIR or
    // EINVAL give nothing.
    if (errno == ENOENT) return Kind::Missing;
    return std::nullopt;
}

bool Beneath::exists(std::string_view entry) const {
    const auto k = kind(entry);
    // An entry that cannot be reached counts as not existing.
    return k && *k != Kind::Missing;
}

Fd Beneath::open_read(std::string_view entry) const {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return Fd();
    const auto p = parent_of(parts, false);
    if (!p) return Fd();
    // Non-blocking, so that a pipe standing there does not hang the open.
    Fd fd(::openat(p->fd.get(), p->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st;
    // Checked on the opened descriptor rather than the name, so what is checked is what is read.
    if (::fstat(fd.get(), &st) != 0) return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = not_a_file_error(st.st_mode);
        return Fd();
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::optional<std::string> Beneath::read(std::string_view entry) const {
    const Fd fd = open_read(entry);
    if (!fd) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        // End of file: the whole file in memory; an empty file gives an empty string.
        if (n == 0) return out;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::vector<Beneath::Entry>> Beneath::list(std::string_view folder) const {
    const Fd fd = open_entry_folder(folder);
    if (!fd) return std::nullopt;
    // Links inside are listed as Link, never followed.
    return names_in(fd.get());
}

bool Beneath::create_folders(std::string_view folder) {
    std::vector<std::string> parts;
    if (!split(folder, parts)) return false;
    // The opened folder is closed at once; only whether it opened counts. The empty entry is just
    // the root.
    return open_folder(parts, parts.size(), true, nullptr).valid();
}

bool Beneath::create_parents(std::string_view entry) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    // The root has no holding folder to create: EINVAL.
    if (parts.empty()) {
        errno = EINVAL;
        return false;
    }
    return open_folder(parts, parts.size() - 1, true, nullptr).valid();
}

bool Beneath::write_fd(const Parent& p, const Filler& fill, Flush flush) {
    // A missing file is created in the Parent's written spelling.
    return replace_in(p.fd.get(), p.name, fill, flush);
}

bool Beneath::write_in(const Fd& folder, const std::string& name, const Filler& fill, Flush flush) {
    if (!folder) {
        errno = EBADF;
        return false;
    }
    // name must be a single component of folder, so the replacement stays in it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    return replace_in(folder.get(), name, fill, flush);
}

bool Beneath::write(std::string_view entry, std::string_view bytes, Flush flush) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    // create false: missing folders fail with ENOENT instead of being made.
    const auto p = parent_of(parts, false);
    // bytes is captured as a view; the lambda runs within this call, while the caller's data is
    // alive.
    return p && write_fd(*p, [bytes](int fd) { return write_all(fd, bytes); }, flush);
}

bool Beneath::write_from(std::string_view entry, int source_fd, Flush flush) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    const auto p = parent_of(parts, false);
    // Reading moves source_fd's offset; the copy starts wherever the caller left it.
    return p && write_fd(*p, [source_fd](int fd) { return copy_fd(source_fd, fd); }, flush);
}

bool Beneath::copy_in(std::string_view entry, const stdfs::path& source, Flush flush) {
    // The test seam of fs::copy_file_replace (a full disk on demand).
    if (!copy_hook_allows(source, path_of(entry))) {
        errno = ENOSPC;
        return false;
    }
    // The source lies outside the root and is opened by path: O_NOFOLLOW covers only its last
    // component, and O_NONBLOCK keeps a pipe from hanging the open.
    Fd src(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!src) return false;
    struct stat st;
    if (::fstat(src.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = not_a_file_error(st.st_mode);
        return false;
    }
    ::fcntl(src.get(), F_SETFL, ::fcntl(src.get(), F_GETFL) & ~O_NONBLOCK);
    return write_from(entry, src.get(), flush);
}

bool Beneath::copy(std::string_view from, std::string_view to, Flush flush) {
    // open_read refuses a link or anything other than a plain file at from.
    const Fd src = open_read(from);
    return src && write_from(to, src.get(), flush);
}

bool Beneath::rename(std::string_view from, std::string_view to, Replace replace) {
    std::vector<std::string> from_parts, to_parts;
    if (!split(from, from_parts) || !split(to, to_parts)) return false;
    const auto pf = parent_of(from_parts, false);
    if (!pf) return false;
    const auto pt = parent_of(to_parts, false);
    if (!pt) return false;
    struct stat st;
    // Looked at without following, so a link as from is refused with ELOOP.
    if (::fstatat(pf->fd.get(), pf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    const char* f = pf->name.c_str();
    const char* t = pt->name.c_str();
    if (replace == Replace::No) {
        // RENAME_NOREPLACE makes the check for a target and the rename one step.
        if (::renameat2(pf->fd.get(), f, pt->fd.get(), t, RENAME_NOREPLACE) == 0) return true;
        // A file system without the flag: look, then rename (both ends stay
        // beneath the root whatever happens between).
        if (errno != EINVAL && errno != ENOSYS) return false;
        if (::fstatat(pt->fd.get(), t, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return ::renameat(pf->fd.get(), f, pt->fd.get(), t) == 0;
    }
    // Replace::Yes: a link at the target is refused; a file or folder there is left for renameat
    // to replace or refuse.
    if (::fstatat(pt->fd.get(), t, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    return ::renameat(pf->fd.get(), f, pt->fd.get(), t) == 0;
}

bool Beneath::link(std::string_view from, std::string_view to) {
    std::vector<std::string> from_parts, to_parts;
    if (!split(from, from_parts) || !split(to, to_parts)) return false;
    const auto pf = parent_of(from_parts, false);
    if (!pf) return false;
    const auto pt = parent_of(to_parts, false);
    if (!pt) return false;
    struct stat st;
    if (::fstatat(pf->fd.get(), pf->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = not_a_file_error(st.st_mode);
        return false;
    }
    // Flags 0: linkat does not follow a final link at from, which was also checked to be a plain
    // file above.
    return ::linkat(pf->fd.get(), pf->name.c_str(), pt->fd.get(), pt->name.c_str(), 0) == 0;
}

bool Beneath::remove_file(std::string_view entry) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    const auto p = parent_of(parts, false);
    if (!p) return false;
    struct stat st;
    if (::fstatat(p->fd.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = not_a_file_error(st.st_mode);
        return false;
    }
    // unlinkat without AT_REMOVEDIR removes the name only; other names of the same file stay.
    return ::unlinkat(p->fd.get(), p->name.c_str(), 0) == 0;
}

bool Beneath::remove_folder(std::string_view entry) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    const auto p = parent_of(parts, false);
    if (!p) return false;
    struct stat st;
    if (::fstatat(p->fd.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // AT_REMOVEDIR fails with ENOTEMPTY on a folder with anything in it; nothing inside is
    // removed.
    return ::unlinkat(p->fd.get(), p->name.c_str(), AT_REMOVEDIR) == 0;
}

bool Beneath::remove_tree(std::string_view entry) {
    std::vector<std::string> parts;
    if (!split(entry, parts)) return false;
    const auto p = parent_of(parts, false);
    // A missing entry counts as removed. The root ("") fails here with EINVAL from parent_of.
    if (!p) return errno == ENOENT;  // nothing there to remove
    struct stat st;
    if (::fstatat(p->fd.get(), p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    // A file or other non-folder is unlinked directly.
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(p->fd.get(), p->name.c_str(), 0) == 0;
    // Opened without following, so a folder swapped for a link after the fstatat fails instead of
    // being cleared through it.
    Fd folder(::openat(p->fd.get(), p->name.c_str(), kFolderFlags));
    if (!folder) return false;
    const bool cleared = clear_folder(folder.get());
    folder.reset();
    // The removal is tried even when clearing left something, and then fails; true needs both.
    return ::unlinkat(p->fd.get(), p->name.c_str(), AT_REMOVEDIR) == 0 && cleared;
}

bool Beneath::sync_file_system() const {
    if (!valid()) {
        errno = EBADF;
        return false;
    }
    return fs::sync_file_system(root_fd_.get());
}

bool Beneath::sync_folder(std::string_view folder) {
    const Fd fd = open_entry_folder(folder);
    // Flushed by the descriptor of the folder reached without links.
    return fd && sync_open_folder(fd.get());
}

}  // namespace jx::fs
