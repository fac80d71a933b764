#include "common/settings/settings.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "common/fs/durable.h"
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
fs::FileLock process_lock(const std::filesystem::path& file) {
    std::filesystem::path lock_path = file;
    lock_path += ".lock";
    return fs::FileLock(lock_path, fs::FileLock::Wait::Yes, 0644);
}

// Replaces `file` atomically with `bytes`. A settings file that is a symbolic
// link stays a link: the file it leads to is replaced. The new file keeps the
// mode (and, where allowed, the owner) of the file it replaces; a new file is
// readable by its owner alone, as it may hold the enciphered password. A
// read-only settings file is not written, as with the profile functions.
bool replace_file(const std::filesystem::path& file, std::string_view bytes) {
    fs::ReplaceOptions options;
    options.mode = 0600;
    options.keep_mode = true;
    options.keep_owner = true;
    options.leave_read_only = true;
    options.links = fs::ReplaceOptions::Links::Follow;
    return fs::replace_file(file, bytes, options).ok();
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
    fs::FileLock lock_file;
    if (fs::folder_exists(folder)) lock_file = process_lock(file_);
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
    const fs::FileLock lock_file = process_lock(file_);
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
