#pragma once
// Putting the files of an update archive over the program folder without ever
// leaving it half updated.
//
// The archive is first unpacked into a staging folder inside the program
// folder (so every later move is a rename on one file system); unsafe entries
// refuse the whole archive there, and a damaged one stops before the program
// folder is touched. Then each file is moved into place, the file it replaces
// being moved aside into a backup folder first. When a move fails, every step
// done so far is undone and the program folder is as it was. Each phase is
// recorded in the install journal (common/update), so that an install cut
// short by a kill is rolled back at the next start of the updater or the box.
#include <filesystem>
#include <string>

namespace jx::updater {

enum class InstallResult {
    Ok,
    Damaged,      // not a zip, or an entry's data is damaged or truncated
    UnsafeEntry,  // an absolute entry, "..", a drive letter or a link
    WriteFailed,  // the staging copy could not be written
    Conflict,     // a file of the archive meets a folder (or the reverse), or a move failed
};

// Unpacks `archive` over `program_folder`. A replaced file keeps the
// permissions of the file it replaces; a new one is executable when the
// archive says so. `box_program` (a bare file name in the program folder) is
// made executable in any case, since it is started right after.
InstallResult install_archive(const std::filesystem::path& archive, const std::filesystem::path& program_folder,
                              const std::string& box_program);

}  // namespace jx::updater
