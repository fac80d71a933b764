#pragma once
// The journal of an update install in the program folder, and the recovery of
// an install that was cut short (the updater killed, the machine switched
// off).
//
// An install unpacks the update into a staging folder, then moves each file
// into place, the file it replaces going into a backup folder first. Both
// folders have fixed names, and a small state file beside them records the
// phase (written durably, replaced atomically):
//
//   unpacking   the staging folder is being filled; the program folder is untouched
//   placing     files are being moved; the state lists every entry of the staging
//               folder, and whether it existed before, so the move can be undone
//   placed      every file is in place; only the two folders remain to be removed
//
// The next start of the updater or of the box calls recover_interrupted_install()
// before anything else: a cut-short "placing" is rolled back (the program
// folder gets all its old files again), "unpacking" and "placed" are only
// cleaned up. The programs that install or recover hold InstallLock on the
// program folder, so two of them never work on it at once.
#include <filesystem>
#include <string>
#include <vector>

#include "common/fs/durable.h"

namespace jx::update {

// Names in the program folder.
inline constexpr const char* kStagingFolder = ".update-staging";
inline constexpr const char* kBackupFolder = ".update-backup";
inline constexpr const char* kStateFile = ".update-state";
// The updater's download while it is fetched, and the finished archive.
inline constexpr const char* kDownloadFile = "RAZOZORIRAVIV.tmp";
inline constexpr const char* kArchiveFile = "RAZOZORIRAVIV.zip";

// An exclusive lock on the program folder (flock on the folder itself), held
// by an install and by a recovery. Waits while another program holds it.
class InstallLock {
public:
    explicit InstallLock(const std::filesystem::path& program_folder);
    bool held() const { return lock_.held(); }

private:
    fs::FileLock lock_;
};

// One entry of the staging folder, relative to it (and so to the program folder).
struct PlanEntry {
    std::filesystem::path rel;
    bool folder = false;
    bool existed = false;  // something of that name was in the program folder before the move
};

enum class Phase { None, Unpacking, Placing, Placed, Unknown };

class InstallJournal {
public:
    explicit InstallJournal(std::filesystem::path program_folder);

    std::filesystem::path staging() const { return folder_ / kStagingFolder; }
    std::filesystem::path backup() const { return folder_ / kBackupFolder; }
    std::filesystem::path state_file() const { return folder_ / kStateFile; }

    // Records a phase; false when the state could not be written (the
    // install must not go on then).
    bool begin_unpacking();
    bool begin_placing(const std::vector<PlanEntry>& plan);
    bool mark_placed();

    // The phase on disk, and the plan of a "placing" state.
    Phase phase(std::vector<PlanEntry>* plan = nullptr) const;

    // Moves every file of `plan` back: a replaced file from the backup, a
    // new file out of the program folder, new folders removed. True when
    // every replaced file went back.
    bool roll_back(const std::vector<PlanEntry>& plan);

    // Removes the staging and backup folders, then the state.
    void clear();

private:
    bool write_state(const std::string& text);

    std::filesystem::path folder_;
};

enum class Recovery {
    Nothing,     // no install was cut short
    RolledBack,  // a cut-short move was undone: the old files are back
    Finished,    // the install had placed everything: its leftovers are gone
    Failed,      // something could not be restored; the state stays for the next start
};

// Finishes or rolls back an install that was cut short, under InstallLock.
Recovery recover_interrupted_install(const std::filesystem::path& program_folder);
// The same for a caller that holds InstallLock already.
Recovery recover_locked(const std::filesystem::path& program_folder);

}  // namespace jx::update
