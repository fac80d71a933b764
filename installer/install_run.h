#pragma once
// One run of the installer: the start checks, the package preparation, the
// installation and the clean-up. The window side is behind InstallerUi so the
// whole run can be driven from a test.
#include <filesystem>
#include <string>
#include <vector>

#include <functional>

#include "common/fs/beneath.h"
#include "common/package/description.h"
#include "common/package/registry.h"
#include "common/zip/zip_extract.h"

namespace jx::installer {

// What the command line asks for.
struct CommandLine {
    size_t count = 0;        // number of arguments
    std::string package;     // argument 1
    int mode = 0;            // 0 normal, 1 update, 2 silent batch, other: no window
    int show = 0;            // 0 shows the details window
    int type = 0;            // 0 own package, 1 foreign package
};

// Decimal number as the command line and the settings give it: leading
// blanks, an optional sign, digits, an optional fraction that is truncated.
// Text that is not a number counts as 0.
int to_number(const std::string& text);

// Reads the argument forms of one to five arguments.
CommandLine parse_command_line(const std::vector<std::string>& args);

// The extraction folder of a package: temp root + the file name without its
// extension (from the last ".").
std::filesystem::path extraction_folder(const std::filesystem::path& temp_root, const std::string& package_path);

// Temp root: this user's private temporary folder + res_jxw_tmp. Empty when
// no private temporary folder can be had (platform::user_temp_folder()).
// Each run unpacks into a folder of its own below it.
std::filesystem::path temp_root();

// Makes a folder of this run's own below the temp root, making the root when
// missing; empty when no folder can be made. Runs that end remove the root
// once it is empty (remove_empty_temp_root), at any moment: both lock the
// folder holding the root, so a run that starts never sees its root vanish
// between making it and making its folder in it.
std::filesystem::path make_run_folder(const std::filesystem::path& temp_root);
// True when the root was empty and is gone.
bool remove_empty_temp_root(const std::filesystem::path& temp_root);

// Texts of the details window, filled from the description.
struct DetailsTexts {
    std::string name;     // "名称：" + Name
    std::string version;  // "版本：" + …
    std::string author;   // "作者：" or "更新：" + …
    std::string url;
    std::string summary;
};

class InstallerUi {
public:
    virtual ~InstallerUi() = default;
    virtual void fill(const DetailsTexts& texts, const std::string& picture_bytes) = 0;
    virtual void show_details() = 0;
    virtual void open_wait_window() = 0;
    virtual void close_wait_window() = 0;
    // Runs `work` so that the window stays responsive (a worker thread with
    // the event loop running, in the program). While it runs, the window
    // starts no second installation and refuses to close.
    virtual void run_blocking(const std::function<void()>& work) { work(); }
    virtual void close() = 0;
};

// Where the files of a package land in the game folder, worked out from the
// archive's entry names before anything is written: the folders to make
// (each after its parent, "" for the game folder itself) and, in the
// archive's order, each file entry with its target (targets[k] for
// files[k]). Targets are entries below the game folder ("/"-separated), each
// name matched without letter case against what the game folder holds now
// and against the package's earlier names in the same folder.
struct FilesPlan {
    struct File {
        size_t entry = 0;       // index in the archive
        bool replaces = false;  // the game folder holds a file or folder of that name now
    };
    std::vector<std::string> folders;
    std::vector<File> files;
    std::vector<std::string> targets;
};

// The plan for package type `type` (0 own, 1 foreign, other: no files) and
// the game version `version`. Type 0: the entries below "Files/" land in the
// game folder, the version placeholder folders "res_mods/版本" and
// "mods/版本" renamed to the version; type 1: they land in
// res_mods/<version>. Folders whose names begin with "." are left out with
// all they hold. False when the files cannot be placed: a placeholder folder
// beside the version's own folder, a file named "Files", res_mods/<version>
// behind a link.
bool plan_package_files(const std::vector<zip::Entry>& entries, int type, const std::string& version,
                        const fs::Beneath& game, FilesPlan& plan);

// False when the entries could not all be unpacked into one folder: a name
// that is a file and a folder at once (a folder entry, or the folder of
// another entry), or a file without a name.
bool entries_fit_one_folder(const std::vector<zip::Entry>& entries);

// True for the entries the details window needs before the player decides
// (the description and the picture, in either package form): unpacked into
// the run's folder while the package is prepared. The package's files are
// unpacked straight into the game folder when it is installed.
bool is_info_entry(const zip::Entry& entry);

class InstallRun {
public:
    enum class Next { End, WaitForPlayer };

    InstallRun(InstallerUi& ui, std::string default_picture);
    ~InstallRun();
    InstallRun(const InstallRun&) = delete;
    InstallRun& operator=(const InstallRun&) = delete;

    // The start checks and the package preparation. WaitForPlayer: the
    // details window is shown and the player decides (install() or close()).
    Next start(const std::vector<std::string>& args);

    // The installation (the install button, or at once). A call while one
    // runs does nothing.
    void install();
    // The close button: nothing installed, this run's folder removed. Refused
    // while the installation runs.
    void close_button();
    // Removes this run's own folder below the temp root, and the temp root
    // when no other run uses it any more.
    void clean_up();

    bool installing() const { return installing_; }
    const std::filesystem::path& game_folder() const { return game_folder_; }
    // This run's own folder below the temp root (empty before the preparation).
    const std::filesystem::path& run_folder() const { return run_folder_; }

private:
    // How the work in the game folder ended.
    enum class Outcome { Done, Failed, Damaged };

    Next prepare();
    bool make_run_folder();
    zip::ExtractResult open_package();
    // The files of the old record that the installation does not write
    // itself (`written`, `image`: entries below the game folder).
    std::vector<std::filesystem::path> old_record_files(const registry::Record& old,
                                                        const std::vector<std::string>& written,
                                                        const std::string& image) const;
    Outcome install_files(const registry::Record& rec, const std::filesystem::path& image, std::string& recovered);
    // Writes the planned files to `targets` (the plan's files' targets, in order).
    Outcome write_files(fs::Beneath& game, const FilesPlan& plan, const std::vector<std::string>& targets);
    void report_recovery(const std::string& text);
    void finish();
    void invalid_package();
    void install_failed();

    InstallerUi& ui_;
    std::string default_picture_;
    bool installing_ = false;
    std::filesystem::path root_;
    std::filesystem::path run_folder_;
    CommandLine cmd_;
    std::filesystem::path game_folder_;
    std::string game_version_;
    std::filesystem::path extraction_;
    // The package, open from its checks in the preparation to the end of the
    // installation: what is installed is what was checked.
    zip::Archive archive_;
    std::string description_;
    package::Fields fields_;
    std::vector<std::string> files_;
    std::string picture_;
};

}  // namespace jx::installer
