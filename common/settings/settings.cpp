#include "common/settings/settings.h"

#include <atomic>
#include <mutex>

#include "common/fs/files.h"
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

// Applies one change to the file on disk: skips the write when nothing changed.
void store(const std::filesystem::path& file, std::string_view section_gbk, std::string_view key_gbk,
           std::string_view value_gbk) {
    auto old = fs::read_file(file);
    IniDocument doc(old ? *old : std::string());
    doc.set(section_gbk, key_gbk, value_gbk);
    std::string bytes = doc.bytes();
    if (old && *old == bytes) return;
    fs::write_file_atomic(file, bytes);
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
    store(file_, s, k, v);
}

std::filesystem::path default_settings_path() {
    return platform::program_folder() / "Config" / "config.ini";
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
