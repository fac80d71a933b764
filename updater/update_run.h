#pragma once
// One run of the updater, without widgets: the address checked against the
// site's host, size query, labels, the download (streamed through SHA-256 to
// the file, stopped at a size cap), then the check of the archive against the
// release's signature, and only then the end of a running box, the staged
// install and the restart of the box.
//
// The run works on a thread of its own and tells the window what to show
// through UpdateView, whose calls arrive on that thread:
// the window hands them to its GUI thread. Message boxes go through
// jx::show_message, which does the same.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "common/update/install_journal.h"
#include "updater/archive_check.h"
#include "updater/update_args.h"

namespace jx::updater {

// Names of the window's controls that the run writes.
namespace control {
inline constexpr const char* kTitle = "标签_标题";
inline constexpr const char* kNotes = "透明标签_更新内容";
inline constexpr const char* kCurrentVersion = "标签_当前版本";
inline constexpr const char* kNewestVersion = "标签_最新版本";
inline constexpr const char* kFileSize = "标签_文件大小";
inline constexpr const char* kDone = "标签_已下载";
inline constexpr const char* kSpeed = "标签_下载速度";
inline constexpr const char* kStatus = "标签_下载状态";
}  // namespace control

// Names of the update's files in the program folder.
inline constexpr const char* kDownloadFile = jx::update::kDownloadFile;
inline constexpr const char* kArchiveFile = jx::update::kArchiveFile;

// Texts of the run's message boxes.
namespace text {
inline constexpr const char* kRefusal = "请从主程序启动本更新程序！";
inline constexpr const char* kRefusalTitle = "提示";
inline constexpr const char* kFetchFailed = "获取更新文件失败！请手动下载！";
inline constexpr const char* kFetchFailedTitle = "更新失败";
inline constexpr const char* kStartFailed = "程序运行失败，请手动下载更新！";
inline constexpr const char* kStartFailedTitle = "运行异常";
}  // namespace text

class UpdateView {
public:
    virtual ~UpdateView() = default;
    // The rounded outline of the window, given once the update starts.
    virtual void apply_outline() = 0;
    virtual void set_text(const char* control, const std::string& text) = 0;
    virtual void set_progress(int percent) = 0;
    // Starts (true) or stops the 100 ms progress display.
    virtual void set_progress_display(bool running) = 0;
    // Opens the page where the player can download the box by hand.
    virtual void open_download_page() = 0;
    // The run is over: the program ends.
    virtual void run_ended() = 0;
};

struct RunOptions {
    std::filesystem::path program_folder;  // empty: jx::platform::program_folder()
    std::string public_key_hex;            // empty: the build's key
    std::string site_base;                 // empty: the site base address of the box
    long long max_archive_bytes = 0;       // 0: the build's cap
    // Pauses that let the player read each status (milliseconds).
    int pause_after_end_ms = 500;
    int pause_after_rename_ms = 1000;
    int pause_after_cleanup_ms = 2000;
};

enum class Outcome {
    Running,
    Updated,         // installed and the box started
    DownloadFailed,  // refused address, download failed, too large, or stopped
    CheckFailed,     // the archive's signature is missing or wrong, or names another release
    InstallFailed,   // the archive could not be unpacked; nothing changed
    StartFailed,     // installed, but the box could not be started
};

class UpdateRun {
public:
    UpdateRun(UpdateArgs args, UpdateView& view, RunOptions options = {});
    ~UpdateRun();  // stops the download and waits for the run's thread
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // Starts the update on the run's thread; the caller goes on.
    void start();
    // Stops the download (the stop buttons). The run then ends as a failed
    // download.
    void stop();

    // Counters for the progress display, safe from any thread.
    long long bytes_done() const { return done_.load(); }
    // Total size of the archive, 0 until known.
    long long total_size() const { return total_.load(); }

    Outcome outcome() const { return outcome_.load(); }
    const std::filesystem::path& program_folder() const { return folder_; }

private:
    void run();
    // The archive's size and digest, or nullopt when the download failed.
    std::optional<ArchiveDigest> download();
    Outcome finish(const ArchiveDigest& digest);
    void fail_fetch();
    void delete_temporary_files();
    void pause(int ms);

    UpdateArgs args_;
    UpdateView& view_;
    RunOptions options_;
    std::filesystem::path folder_;

    std::thread worker_;
    std::atomic<long long> done_{0};
    std::atomic<long long> total_{0};
    std::atomic<bool> stop_requested_{false};
    std::atomic<Outcome> outcome_{Outcome::Running};
};

}  // namespace jx::updater
