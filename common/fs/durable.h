#pragma once
// Durable writes: one way to replace a file whole, flush a folder, and hold
// an exclusive lock on a lock file, for every writer of the three programs.
//
// Replacing a file. The bytes go to a temporary file beside the target,
// which is flushed and renamed over the target only once it is complete, so
// a reader sees the old file or the new one, never half of one, and a
// failure (full disk, read-only folder, a kill) leaves the old file whole.
// After the rename the folder itself is flushed, so that the new name
// survives a power cut too. What differs between writers is a choice:
//
//   - the mode of the new file, and whether it keeps the mode and owner of
//     the file it replaces (ReplaceOptions::mode, keep_mode, keep_owner);
//   - what a symbolic link standing at the target means: replaced by the new
//     file, followed to the file it leads to, or refused (links);
//   - whether an existing file is replaced at all (replace_existing);
//   - whether the file and the folder are flushed (flush, sync_folder).
//
// Using it:
//   const auto r = fs::replace_file(file, bytes, {.mode = 0600});
//   if (!r) log(r.message());
//
// The temporary file is named after its target: the target's name + ".tmp"
// (or ".jxcopy" for a copy) + the writer's process id + "_" + a counter, and
// is created anew (O_EXCL, a link never followed). A program killed while it
// writes leaves such a file behind; fs::write_temporary_target() recognises
// the names.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace jx::fs {

// An owned file descriptor, closed on destruction.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// How the temporary file of a replace is named: target name + ".tmp" (a
// write) or ".jxcopy" (a copy of a file) + "<pid>_<counter>".
enum class Temporary { Write, Copy };
inline constexpr std::string_view kWriteTemporaryTag = ".tmp";
inline constexpr std::string_view kCopyTemporaryTag = ".jxcopy";
// A fresh temporary name for `name` (one counter for the whole process).
std::string temporary_name(std::string_view name, Temporary kind);

struct ReplaceOptions {
    // What a symbolic link standing at the target means.
    enum class Links {
        Replace,  // the new file takes the link's place (the rename does not follow it)
        Follow,   // the file the link leads to is replaced; the link stays a link
        Refuse,   // nothing is written (ELOOP); neither is it over a folder (EISDIR)
    };

    // Permission bits of the new file. Narrowed by the process's umask as
    // open() narrows them, unless exact_mode or keep_mode says otherwise.
    mode_t mode = 0644;
    // The bits are set exactly as given (fchmod), the umask left out.
    bool exact_mode = false;
    // The new file gets the permission bits of the file it replaces; a file
    // made anew gets `mode` exactly.
    bool keep_mode = false;
    // The new file gets the owner and group of the file it replaces, where
    // the system allows it (failure to do so is not an error).
    bool keep_owner = false;
    // An existing file its owner may not write is left as it is (EACCES).
    bool leave_read_only = false;
    Links links = Links::Replace;
    // False: the new file only takes a name that is free; an existing one is
    // left as it is (EEXIST).
    bool replace_existing = true;
    // The file's bytes are on disk before the rename (fsync), so that a power
    // cut leaves the old bytes or the new, never an empty file.
    bool flush = true;
    // The folder is flushed after the rename, so that the new name lasts.
    // Best effort: a file system that cannot flush a folder does not fail
    // the write.
    bool sync_folder = true;
    Temporary temporary = Temporary::Write;
    // One fixed name (in the same folder) for the temporary file instead of
    // a fresh one: for a writer whose recovery looks for it by that name. A
    // file of that name left by an earlier run is overwritten; a link there
    // is not followed (ELOOP).
    std::string fixed_temporary;
};

// The outcome of a write: the errno of the step that failed, 0 when none.
struct WriteResult {
    int error = 0;
    bool ok() const { return error == 0; }
    explicit operator bool() const { return ok(); }
    // The system's text for the error ("" when none).
    std::string message() const;
};

// Replaces (or creates) the file `path` with `bytes`. The folder must exist.
// On failure errno is the result's error too.
WriteResult replace_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options = {});

// Writes the content of a new file into the descriptor it is given; false
// (with errno set) when it could not.
using Filler = std::function<bool(int fd)>;

// The same for the file `name` (one component) in the open folder
// `folder_fd`: every step is taken relative to that descriptor, so a folder
// swapped for a link meanwhile cannot lead the write elsewhere. Links::Follow
// counts as Links::Replace here.
WriteResult replace_file_at(int folder_fd, const std::string& name, std::string_view bytes,
                            const ReplaceOptions& options = {});
WriteResult replace_file_at(int folder_fd, const std::string& name, const Filler& fill,
                            const ReplaceOptions& options = {});

// The errno for a name that is not the plain file an operation needs:
// EISDIR for a folder, ELOOP for a link, EINVAL for anything else.
int not_a_file_error(mode_t mode);

// Flushes a folder's entries (names made, renamed or deleted) to disk.
bool sync_folder(const std::filesystem::path& folder);
bool sync_open_folder(int folder_fd);
// Flushes everything written to the file system that holds the open file or
// folder `fd` (syncfs): the bytes of every file, and every name made,
// renamed or deleted. One call in place of a flush per file and per folder,
// for a writer of many files that needs them all on disk at one moment.
// False (errno set) when the system reports a failed write-back.
bool sync_file_system(int fd);

// Starts the write-back of a long run of writes while it goes on: each time
// `step` more bytes have been written, a thread of its own flushes the file
// system that holds the open `folder` (syncfs), so the disk works while the writer still
// writes and the flush the writer makes at the end waits for little. It
// promises nothing itself: the writer calls sync_file_system() at the moment
// it needs everything on disk, and reads no error from here.
class WriteBackAhead {
public:
    explicit WriteBackAhead(Fd folder, unsigned long long step = 8ULL << 20);
    // Waits for a flush under way.
    ~WriteBackAhead();
    WriteBackAhead(const WriteBackAhead&) = delete;
    WriteBackAhead& operator=(const WriteBackAhead&) = delete;

    // `bytes` more were written.
    void wrote(unsigned long long bytes);
    // Flushes started so far (for tests).
    int flushes() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// An exclusive flock() held from construction to destruction (or release()),
// between processes and between threads that each hold their own lock.
class FileLock {
public:
    enum class Wait { Yes, No };

    FileLock() = default;
    // Opens the lock file `file` (made with `mode` when missing; a link there
    // is not followed) and takes the lock, waiting for another holder unless
    // told not to. held() is false when the file cannot be opened (a folder
    // that cannot be written) or the lock is busy (busy()).
    explicit FileLock(const std::filesystem::path& file, Wait wait = Wait::Yes, mode_t mode = 0600);
    // The same with the lock file `name` in the opened folder `folder_fd`
    // (a folder reached beneath another without links).
    FileLock(int folder_fd, const std::string& name, Wait wait = Wait::Yes, mode_t mode = 0600);
    // A lock on the folder `folder` itself, which has to exist.
    static FileLock on_folder(const std::filesystem::path& folder, Wait wait = Wait::Yes);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&&) noexcept = default;

    bool held() const { return fd_.valid(); }
    // True when Wait::No met another holder.
    bool busy() const { return busy_; }
    // Lets the lock go now.
    void release() { fd_.reset(); }

private:
    void take(Wait wait);

    Fd fd_;
    bool busy_ = false;
};

}  // namespace jx::fs
