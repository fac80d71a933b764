/*
 * Replaces files whole: bytes go to a temporary file that is filled, optionally flushed and then
 * renamed over the target, with every step taken relative to an open folder descriptor. It also
 * flushes folders and file systems, runs a background write-back helper and holds exclusive flock
 * locks. replace_file resolves the folder and name and hands off to replace_file_at, which checks
 * what stands at the name, opens the temporary through open_temporary, sets mode and owner, runs
 * the filler and renames. Failure paths return through failed(), which sets errno as well as the
 * result. WriteBackAhead shares one State, under its mutex, between the writer's thread and its
 * flushing thread.
 */
#include "common/fs/durable.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fs/files.h"

namespace jx::fs {

namespace stdfs = std::filesystem;

// Closes the descriptor held before adopting the new one; the default -1 only closes, which is how
// the destructor and FileLock::release let go.
void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// Shared by every temporary_name call in the process; fetch_add gives each caller a distinct
// number, even across threads.
std::atomic<unsigned> g_temporary_counter{0};

// Sets errno as well as the result, so callers that read errno see the same code as the result's
// error.
WriteResult failed(int error) {
    errno = error;
    return WriteResult{error};
}

// The file a write to `file` goes to when links are followed: the file
// itself, or the file its chain of links ends at.
stdfs::path follow_links(const stdfs::path& file) {
    stdfs::path p = file;
    // Each hop reads one link, and a relative target is taken against the link's own folder; after
    // 40 hops the last path reached is returned, so a loop of links ends.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!stdfs::is_symlink(stdfs::symlink_status(p, ec))) return p;
        stdfs::path next = stdfs::read_symlink(p, ec);
        // A link that cannot be read is returned itself, and the write then goes to that name.
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

// Opens a new temporary file beside the target; its name goes to `tmp`.
Fd open_temporary(int folder_fd, const std::string& name, const ReplaceOptions& o, std::string& tmp) {
    // A fixed name opens without O_EXCL but with O_TRUNC, so a leftover of that name is emptied
    // and reused; O_NOFOLLOW makes a link there fail.
    if (!o.fixed_temporary.empty()) {
        tmp = o.fixed_temporary;
        return Fd(::openat(folder_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, o.mode));
    }
    // A name taken already (left by a killed writer whose process id was the
    // same) is passed over.
    for (int tries = 0; tries < 64; ++tries) {
        tmp = temporary_name(name, o.temporary);
        Fd fd(::openat(folder_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, o.mode));
        // Only EEXIST moves on to the next counter value; success or any other error returns at
        // once with errno intact, and 64 taken names end with an invalid Fd and errno still
        // EEXIST.
        if (fd || errno != EEXIST) return fd;
    }
    return Fd();
}

// Moves the finished temporary file to its name without replacing anything
// there: EEXIST when the name is taken.
bool rename_no_replace(int folder_fd, const std::string& tmp, const std::string& name) {
    if (::renameat2(folder_fd, tmp.c_str(), folder_fd, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS means the flag is not understood; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a second name fails as well when the
    // name is taken; the temporary name then goes.
    if (::linkat(folder_fd, tmp.c_str(), folder_fd, name.c_str(), 0) != 0) return false;
    ::unlinkat(folder_fd, tmp.c_str(), 0);
    return true;
}

}  // namespace

int not_a_file_error(mode_t mode) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISLNK(mode)) return ELOOP;
    return EINVAL;
}

std::string temporary_name(std::string_view name, Temporary kind) {
    std::string tmp(name);
    tmp += kind == Temporary::Copy ? kCopyTemporaryTag : kWriteTemporaryTag;
    // For a target "a.cfg", process 1234 and counter 0 this gives "a.cfg.tmp1234_0"; each later
    // call gets a fresh counter value.
    tmp += std::to_string(::getpid()) + "_" + std::to_string(g_temporary_counter.fetch_add(1));
    return tmp;
}

std::string WriteResult::message() const { return error == 0 ? std::string() : std::string(std::strerror(error)); }

WriteResult replace_file_at(int folder_fd, const std::string& name, const Filler& fill, const ReplaceOptions& o) {
    if (folder_fd < 0) return failed(EBADF);
    // The name must be one component, since a slash would lead the write out of folder_fd.
    if (name.empty() || name.find('/') != std::string::npos) return failed(EINVAL);

    struct stat old {};
    bool existed = false;
    // AT_SYMLINK_NOFOLLOW examines a link itself: with Links::Replace a link at the name leaves
    // existed false, and the rename later puts the file in its place. Follow is not checked here.
    if (::fstatat(folder_fd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (o.links == ReplaceOptions::Links::Refuse && !S_ISREG(old.st_mode)) return failed(not_a_file_error(old.st_mode));
        existed = S_ISREG(old.st_mode);
    } else if (errno != ENOENT) {
        return failed(errno);
    }
    if (existed && !o.replace_existing) return failed(EEXIST);
    if (existed && o.leave_read_only && (old.st_mode & S_IWUSR) == 0) return failed(EACCES);

    std::string tmp;
    Fd out = open_temporary(folder_fd, name, o, tmp);
    if (!out) return failed(errno);
    int error = 0;
    // Records only the first failure, taking errno or EIO when errno is zero, so later steps such
    // as the close still run without overwriting the cause.
    auto step = [&error](bool ok) {
        if (!ok && error == 0) error = errno != 0 ? errno : EIO;
        return ok;
    };
    // The chown is tried only when owner or group differ from the effective ids, and its result is
    // dropped.
    if (existed && o.keep_owner && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
        // Only a privileged writer may give a file away; others keep it as theirs.
        [[maybe_unused]] const int ignored = ::fchown(out.get(), old.st_uid, old.st_gid);
    }
    // Masking with 07777 keeps permission, setuid, setgid and sticky bits and drops the file-type
    // bits; a new file under keep_mode takes the branch below and gets o.mode exactly, past the
    // umask.
    if (existed && o.keep_mode) step(::fchmod(out.get(), old.st_mode & 07777) == 0);
    else if (o.keep_mode || o.exact_mode) step(::fchmod(out.get(), o.mode & 07777) == 0);
    if (error == 0) step(fill(out.get()));
    if (error == 0 && o.flush) step(::fsync(out.get()) == 0);
    // Close runs even after a failure; release() stops Fd from closing the descriptor again, and a
    // close error still fails the write.
    step(::close(out.release()) == 0);
    if (error == 0) {
        // renameat replaces whatever is at the name, a link included; without replace_existing, a
        // name taken since the check fails with EEXIST.
        if (o.replace_existing) step(::renameat(folder_fd, tmp.c_str(), folder_fd, name.c_str()) == 0);
        else step(rename_no_replace(folder_fd, tmp, name));
    }
    if (error != 0) {
        ::unlinkat(folder_fd, tmp.c_str(), 0);
        return failed(error);
    }
    // The folder flush result is not checked, so a file system that cannot flush a folder does not
    // fail the write.
    if (o.sync_folder) sync_open_folder(folder_fd);
    return {};
}

WriteResult replace_file_at(int folder_fd, const std::string& name, std::string_view bytes, const ReplaceOptions& o) {
    // The lambda holds only the view; it runs before this call returns, while the bytes are still
    // alive.
    return replace_file_at(folder_fd, name, [bytes](int fd) { return write_all(fd, bytes); }, o);
}

WriteResult replace_file(const stdfs::path& path, std::string_view bytes, const ReplaceOptions& o) {
    // Links are followed here, on the path, before the folder is opened; replace_file_at itself
    // does not follow them.
    const stdfs::path target = o.links == ReplaceOptions::Links::Follow ? follow_links(path) : path;
    if (!target.has_filename()) return failed(EISDIR);
    // A bare name such as "a.cfg" is written in the current folder.
    const stdfs::path folder = target.has_parent_path() ? target.parent_path() : stdfs::path(".");
    const Fd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) return failed(errno);
    return replace_file_at(folder_fd.get(), target.filename().string(), bytes, o);
}

// A negative descriptor, as sync_folder passes when its open failed, returns false without calling
// fsync.
bool sync_open_folder(int folder_fd) { return folder_fd >= 0 && ::fsync(folder_fd) == 0; }

bool sync_file_system(int fd) {
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    return ::syncfs(fd) == 0;
}

struct WriteBackAhead::State {
    Fd fd;
    unsigned long long step = 0;
    std::mutex m;
    std::condition_variable wake;
    unsigned long long pending = 0;  // bytes written since the last flush began
    bool stop = false;
    int flushes = 0;
    std::thread thread;

    void run() {
        std::unique_lock lock(m);
        for (;;) {
            // Sleeps until stop is set or enough bytes have piled up; the predicate also covers a
            // notify sent before the wait began.
            wake.wait(lock, [this] { return stop || pending >= step; });
            if (stop) return;
            // pending is cleared before the flush, so bytes written during syncfs count toward the
            // next one: with step 8 MiB, wrote(5 MiB) then wrote(4 MiB) reaches 9 MiB, wakes the
            // thread, and pending returns to 0.
            pending = 0;
            ++flushes;
            // The lock is dropped during syncfs, so wrote() and flushes() do not wait on the disk;
            // the flush result is ignored.
            lock.unlock();
            sync_file_system(fd.get());
            lock.lock();
        }
    }
};

WriteBackAhead::WriteBackAhead(Fd folder, unsigned long long step) : state_(std::make_unique<State>()) {
    state_->fd = std::move(folder);
    // A step of 0 becomes 1, so any positive write wakes the thread.
    state_->step = step > 0 ? step : 1;
    // Without an open folder no thread starts, and wrote() only adds to pending.
    if (!state_->fd) return;
    try {
        // The thread gets a raw pointer to State, which the unique_ptr keeps at one address until
        // the destructor has joined.
        state_->thread = std::thread([s = state_.get()] { s->run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the writer's own flush at the end does it all.
    }
}

WriteBackAhead::~WriteBackAhead() {
    {
        std::lock_guard lock(state_->m);
        // stop is set under the lock so the thread cannot miss it between its check and its sleep.
        state_->stop = true;
    }
    state_->wake.notify_one();
    // joinable() is false when no thread was started; join waits out a syncfs already running.
    if (state_->thread.joinable()) state_->thread.join();
}

void WriteBackAhead::wrote(unsigned long long bytes) {
    bool due = false;
    {
        std::lock_guard lock(state_->m);
        state_->pending += bytes;
        due = state_->pending >= state_->step;
    }
    // The notify follows the unlock, so the woken thread does not block on the mutex at once.
    if (due) state_->wake.notify_one();
}

int WriteBackAhead::flushes() const {
    std::lock_guard lock(state_->m);
    return state_->flushes;
}

bool sync_folder(const stdfs::path& folder) {
    const Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return sync_open_folder(fd.get());
}

FileLock::FileLock(const stdfs::path& file, Wait wait, mode_t mode) {
    // A failed open leaves fd_ invalid; take() then does nothing and busy() stays false.
    fd_.reset(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    take(wait);
}

FileLock::FileLock(int folder_fd, const std::string& name, Wait wait, mode_t mode) {
    if (folder_fd >= 0) fd_.reset(::openat(folder_fd, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    take(wait);
}

FileLock FileLock::on_folder(const stdfs::path& folder, Wait wait) {
    FileLock lock;
    lock.fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    lock.take(wait);
    return lock;
}

namespace {

// An exclusive flock on `fd`; a signal that cuts the wait short does not end it.
bool flock_exclusive(int fd, FileLock::Wait wait) {
    // With Wait::No, LOCK_NB makes a held lock fail at once with EWOULDBLOCK; only EINTR loops.
    while (::flock(fd, LOCK_EX | (wait == FileLock::Wait::No ? LOCK_NB : 0)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

bool lock_exclusive(int fd) { return flock_exclusive(fd, FileLock::Wait::Yes); }

void FileLock::take(Wait wait) {
    if (!fd_ || flock_exclusive(fd_.get(), wait)) return;
    // errno is still the flock error here; busy_ is true only for a lock held elsewhere, and
    // closing the descriptor makes held() false.
    busy_ = errno == EWOULDBLOCK;
    fd_.reset();
}

}  // namespace jx::fs
