#include "common/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "common/fs/files.h"
#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/settings/ini_document.h"
#include "common/text/codepage.h"

namespace jx {

namespace {

// One lock for every settings file of the process: read-modify-write of one
// file must not interleave between threads.
std::mutex& file_mutex() {
    static std::mutex m;
    return m;
}

// The lock between processes: an exclusive flock on config.ini.lock beside the
// settings file, held around one read-change-write. The box and the installer
// both take it, so two programs writing at once never lose each other's keys.
// Without a lock file (a folder that cannot be written) the access goes on
// unlocked: a write there fails anyway.
class ProcessLock {
public:
    explicit ProcessLock(const std::filesystem::path& file) {
        std::filesystem::path lock_path = file;
        lock_path += ".lock";
        fd_ = ::open(lock_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ >= 0 && !fs::lock_exclusive(fd_)) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ProcessLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    int fd_ = -1;
};

// The file a write goes to: the settings file itself, or, when it is a
// symbolic link, the file the link leads to (so the link stays a link).
std::filesystem::path write_target(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
        std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

// Replaces `file` atomically with `bytes`: a temporary file beside it, written
// and flushed, then renamed over it. The new file keeps the mode (and, where
// allowed, the owner) of the file it replaces; a new file is readable by its
// owner alone, as it may hold the enciphered password.
bool replace_file(const std::filesystem::path& link, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path file = write_target(link);
    struct stat old {};
    const bool existed = ::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A read-only settings file is not written, as with the profile functions.
    if (existed && (old.st_mode & S_IWUSR) == 0) return false;
    std::filesystem::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = true;
    if (existed) {
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
        }
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    } else {
        ok = ::fchmod(fd, 0600) == 0;
    }
    ok = ok && fs::write_all(fd, bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Applies one change to the file on disk: skips the write when nothing changed.
void store(const std::filesystem::path& file, std::string_view section_gbk, std::string_view key_gbk,
           std::string_view value_gbk) {
    auto old = fs::read_file(file);
    IniDocument doc(old ? *old : std::string());
    doc.set(section_gbk, key_gbk, value_gbk);
    std::string bytes = doc.bytes();
    if (old && *old == bytes) return;
    replace_file(file, bytes);
}

std::atomic<bool> g_installer{false};

}  // namespace

SettingsFile::SettingsFile(std::filesystem::path file, bool create_folder_on_read)
    : file_(std::move(file)), create_folder_on_read_(create_folder_on_read) {}

std::string SettingsFile::read_setting(std::string_view section, std::string_view key) const {
    const std::string s = utf8_to_gbk(section);
    const std::string k = utf8_to_gbk(key);
    std::lock_guard lock(file_mutex());
    const auto folder = file_.parent_path();
    if (create_folder_on_read_ && !fs::folder_exists(folder)) fs::create_folder_path(folder);
    // No folder: nothing is written back, and no lock file is made there.
    std::optional<ProcessLock> process_lock;
    if (fs::folder_exists(folder)) process_lock.emplace(file_);
    auto bytes = fs::read_file(file_);
    std::string value;
    if (bytes) {
        IniDocument doc(*bytes);
        value = doc.value(s, k).value_or(std::string());
    }
    if (fs::folder_exists(folder)) store(file_, s, k, value);
    return gbk_to_utf8(value);
}

void SettingsFile::write_setting(std::string_view section, std::string_view key, std::string_view value) const {
    const std::string s = utf8_to_gbk(section);
    const std::string k = utf8_to_gbk(key);
    const std::string v = utf8_to_gbk(value);
    std::lock_guard lock(file_mutex());
    const auto folder = file_.parent_path();
    if (!fs::folder_exists(folder)) fs::create_folder_path(folder);
    ProcessLock process_lock(file_);
    store(file_, s, k, v);
}

std::filesystem::path default_settings_path() {
    // Config/config.ini in a portable program folder, the user's XDG config
    // folder beside an installed one.
    return platform::settings_file();
}

SettingsFile settings() {
    // The path is formed anew for every access, as the program folder can
    // only be known (and, in tests, changed) at run time.
    return SettingsFile(default_settings_path(), g_installer.load());
}

void use_installer_settings() { g_installer = true; }

std::string read_setting(std::string_view section, std::string_view key) {
    return settings().read_setting(section, key);
}

void write_setting(std::string_view section, std::string_view key, std::string_view value) {
    settings().write_setting(section, key, value);
}

}  // namespace jx
