#pragma once
// Where the programs live and where they may put temporary files.
#include <filesystem>
#include <string>

namespace jx::platform {

// The folder that holds the running program (the program folder). The three
// programs ship in one folder. JXBOX_PROGRAM_FOLDER, when set, takes its place
// so that tests can give each run a program folder of its own.
std::filesystem::path program_folder();
// Replaces the program folder for this process (tests).
void set_program_folder(const std::filesystem::path& folder);

// The system's temporary folder: TMPDIR when set, else /tmp.
std::filesystem::path temp_folder();

// A folder for this user's temporary files that no other user can change:
// $XDG_RUNTIME_DIR when it is such a folder, else temp_folder() +
// "tarvel-box-<uid>", created with mode 0700. Empty when that folder cannot
// be created or is not safe: a symbolic link, not a folder, owned by someone
// else, or writable by group or others.
std::filesystem::path user_temp_folder();

// True when `folder` is a real folder (not a symbolic link) owned by this
// user that neither group nor others may write to.
bool is_private_folder(const std::filesystem::path& folder);

// The executable regular file `name` in the first folder of PATH that holds
// one (/usr/local/bin:/usr/bin:/bin when PATH is not set); empty when there
// is none. Empty and relative PATH entries are skipped, so the working folder
// is never searched; a name holding "/" is not looked up.
std::filesystem::path find_program(const std::string& name);

// Home folder of the current user (HOME, else the password database).
std::filesystem::path home_folder();

// Per-user data folder of the box: $XDG_DATA_HOME/tarvel-box or
// ~/.local/share/tarvel-box; created on demand with mode 0700.
std::filesystem::path user_data_folder();

}  // namespace jx::platform
