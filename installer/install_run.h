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

// One step of a tree copy: make the folder `to`, or copy the file `from` to
// `to`. `to` is an entry below the destination's root ("/"-separated).
struct CopyStep {
    bool folder = false;
    std::filesystem::path from;
    std::string to;
};

// The steps of a copy of `src` into the folder `dst` (an entry below the
// root of `root`, "" for the root itself) in order, worked out before
// anything is written (target names matched without letter case against
// what exists now). False when `src` cannot be listed.
bool plan_tree_copy(const std::filesystem::path& src, const fs::Beneath& root, const std::string& dst,
                    std::vector<CopyStep>& steps);

// Runs planned steps beneath `root`: folders and files are made from the
// opened root without following any link, so a folder swapped for a link
// fails the step instead of leading the copy out. `before_file` is called
// with the file's number before each copy. Stops at the first step that
// fails and answers false.
bool run_copy(fs::Beneath& root, const std::vector<CopyStep>& steps, const std::function<void()>& yield = {},
              std::vector<std::string>* written = nullptr, const std::function<void(long)>& before_file = {});

// Copies the plain files of `src` into `dst` and recurses into subfolders whose
// names do not begin with "."; existing files are replaced, each one whole or
// not at all; names are matched without letter case against what `dst` holds.
// Stops at the first file or folder that cannot be written and answers false.
// `written` collects the target path of every file copied.
bool tree_copy(const std::filesystem::path& src, const std::filesystem::path& dst,
               const std::function<void()>& yield = {}, std::vector<std::filesystem::path>* written = nullptr);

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
    Next prepare();
    bool make_run_folder();
    std::vector<std::filesystem::path> old_record_files(const registry::Record& old,
                                                        const std::vector<std::filesystem::path>& keep) const;
    bool plan_files(const fs::Beneath& game, std::vector<CopyStep>& steps);
    bool install_files(const registry::Record& rec, const std::filesystem::path& image, std::string& recovered);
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
    std::string description_;
    package::Fields fields_;
    std::vector<std::string> files_;
    std::string picture_;
};

}  // namespace jx::installer
