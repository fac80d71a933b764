#pragma once
// The settings file Config/config.ini in the program folder, shared by the
// box and the installer. Text on disk is GBK; names and values here are UTF-8.
//
// Every call opens, reads or writes, and closes the file: nothing is cached.
// Writes replace the file atomically, so a reader never sees half a file. Each
// read-change-write holds a lock within the process and a file lock
// (config.ini.lock beside the file) between processes, so the box and the
// installer writing at once never lose each other's keys. A write keeps the
// file's mode (0600 for a new file) and goes through a symbolic link to the
// file it leads to.
#include <filesystem>
#include <string>
#include <string_view>

namespace jx {

class SettingsFile {
public:
    // `create_folder_on_read`: the installer's form, where every read first
    // creates the Config folder so that the write-back always lands.
    explicit SettingsFile(std::filesystem::path file, bool create_folder_on_read = false);

    // The stored value, or "" when the file, section or key is missing. The
    // value read is written back under the same key (when the folder exists).
    std::string read_setting(std::string_view section, std::string_view key) const;

    // Creates the Config folder when needed, then stores the value. A failed
    // write is ignored, as every caller expects.
    void write_setting(std::string_view section, std::string_view key, std::string_view value) const;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
    bool create_folder_on_read_;
};

// Program folder + Config/config.ini, or the XDG one (platform::settings_file()).
std::filesystem::path default_settings_path();

// The process-wide settings file: the box's form unless the installer calls
// use_installer_settings() at start.
SettingsFile settings();
void use_installer_settings();

// Shorthands on settings().
std::string read_setting(std::string_view section, std::string_view key);
void write_setting(std::string_view section, std::string_view key, std::string_view value);

}  // namespace jx
