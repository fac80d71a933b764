#pragma once
// The box's one download at a time: a plug-in link of the site turned into a
// package file in the download folder and handed to the installer, with the
// progress display of the bottom strip and its cancel button. Also fetches
// plain files for other areas (start_download).
//
// No widgets here. The window side (download_strip.h) gives the display
// functions and calls progress_tick() every 500 ms while the timer runs.
// start() may run on the GUI thread or on a worker thread;
// the downloader's notifications arrive on its own thread.
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "box/game/game_state.h"
#include "site/file_downloader.h"

namespace jx::box::downloads {

// How a package goes to the installer once it has arrived: an ordinary
// download (the installer's own window, or the folder for a package of the
// other box), a single update, or one plug-in of a batch update (the
// installer's batch mode).
enum class InstallerMode { Install, Update, BatchUpdate };

// How one download ended, given to the completion callback.
struct DownloadOutcome {
    std::string address;
    std::filesystem::path target;
    bool update_mode = false;
    bool succeeded = false;  // the whole file arrived (and a package is a readable archive)
    bool cancelled = false;
    bool handed_off = false;  // the package went to its installer
    long long total_size = 0;  // the size the site announced (0 when it did not)
    // False only for the end action of a start that was refused because
    // another download ran: it is told once that one has ended.
    bool started = true;
};

// How a start went: a download runs now; no download started (an error
// answer, a page for the browser, a refused name, the game-running question
// answered No, no game folder, an installed copy chosen); or refused because
// another download runs.
enum class StartResult { Started, NotStarted, Busy };

// One download from the click to the hand-off: everything it needs travels
// with it, nothing is read from elsewhere on the way.
struct Request {
    // A link of the site (a plug-in's download link, an update link), or,
    // with `target` set, the address of a plain file of the site.
    std::string address;
    // Empty for a site link: the package lands in the download folder. Else
    // a file path, or a folder ending in a separator to keep the address's
    // file name; such a file is capped at the effect archive's size limit
    // and goes to no installer.
    std::filesystem::path target;
    // The plug-in's title (UTF-8) the progress label shows; may be empty.
    std::string title;
    InstallerMode installer_mode = InstallerMode::Install;
    // Runs once, on a thread of its own, after this download has ended,
    // whatever the outcome. When the start was refused because another
    // download ran (Busy), it runs once that one has ended. Never runs for
    // NotStarted.
    std::function<void(const DownloadOutcome&)> on_done;
};

// What the manager needs from the rest of the box. Tests put in their own;
// a missing function does nothing (and a missing check answers false).
struct DownloadEnv {
    // GET without following a redirect: the body, with the raw response
    // header block written to *headers.
    std::function<std::string(const std::string& url, std::string* headers)> request_no_redirect;
    // True when a HEAD request answers 200.
    std::function<bool(const std::string& url)> url_reachable;
    // Opens an http or https address in the player's browser.
    std::function<void(const std::string& url)> open_url;
    std::function<bool(std::string_view exe_name)> find_process;
    std::function<bool(std::string_view exe_name)> end_process;
    // Starts a program with an argument vector (no shell), without waiting.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)> start_program;
    // The system's "open" of a file, or the file manager for a folder.
    std::function<void(const std::filesystem::path& path)> open_path;
    // Shows the settings page (the game folder is missing).
    std::function<void()> open_settings_page;
    // Folder of JXWInstaller.
    std::function<std::filesystem::path()> program_folder;
    // Makes the file downloader; a plain one when missing.
    std::function<std::unique_ptr<site::FileDownloader>()> make_downloader;

    // The real site functions, process functions and program start; open_url,
    // open_path and open_settings_page stay for the window side to give.
    static DownloadEnv real();
};

// The bottom strip as the manager drives it. Calls may come from any thread:
// the window side hands them to its own thread.
struct ProgressDisplay {
    std::function<void(const std::string& text)> set_label;
    std::function<void(int percent)> set_bar;
    // True: the cancel button shows and the pure-client switch hides; false
    // the other way round.
    std::function<void(bool downloading)> show_cancel;
    // Runs the 500 ms progress timer (true) or stops it.
    std::function<void(bool run)> run_timer;
    std::function<void()> taskbar_init;
    std::function<void(int percent)> taskbar_set;
    std::function<void()> taskbar_clear;
};

// The downloader task settings of every download.
site::FileDownloader::Settings box_task_settings();

// The file name a package address is stored under: the text after the last
// slash or backslash, percent-decoded (UTF-8 escapes, or GBK ones, become the
// UTF-8 name). Empty when the name could leave the download folder or is no
// usable file name ("..", a separator, a control byte).
std::string package_file_name(const std::string& address);

// The target of a plug-in link's answer: the "location: " header as it is
// when it starts with a scheme, else resolved against the link (a path, a
// "//host/..." reference or a relative name); the root of the link's site
// when there is none.
std::string redirect_target(const std::string& link, const std::string& headers);

// True when the file is a zip archive whose directory can be read.
bool readable_package(const std::filesystem::path& file);

class DownloadManager {
public:
    DownloadManager(game::GameState& game, DownloadEnv env, ProgressDisplay display = {});
    ~DownloadManager();  // stops a running download and waits for it
    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // The one entry: a site link (new-window requests of the web views,
    // update actions, the steps of a batch update) or a plain file (the
    // effect archive). Returns once the transfer has started or was refused.
    // A site link is asked for without following its redirect; a plain file
    // is fetched as it is. A second start while a download runs is refused
    // (the player is told). Only the site's addresses are fetched.
    StartResult start(Request request);
    // Shorthands of start() for a site link without a title, and for a
    // plain file (true when it started).
    StartResult start_plugin_download(const std::string& link, bool update_mode) {
        return start({link, {}, {}, update_mode ? InstallerMode::Update : InstallerMode::Install, {}});
    }
    bool start_download(const std::string& address, const std::filesystem::path& target, bool update_mode = false) {
        return !target.empty() &&
               start({address, target, {}, update_mode ? InstallerMode::Update : InstallerMode::Install, {}}) ==
                   StartResult::Started;
    }
    // Hands a package to its installer (or the other box); an update goes in
    // batch mode for a step of a batch update.
    void hand_off_package(const std::filesystem::path& path, InstallerMode mode);

    // One tick of the 500 ms progress timer (GUI thread).
    void progress_tick();
    // The cancel button: stops the running download; its partial file is
    // deleted 500 ms later. Does nothing unless a download runs.
    void cancel();

    // Called on a new thread after every end of a download, cancelled or not,
    // before the download's own end action.
    void set_completion_callback(std::function<void(const DownloadOutcome&)> cb);
    void set_display(ProgressDisplay display);
    // Task settings of later downloads (tests shorten the waits).
    void set_task_settings(site::FileDownloader::Settings s);

    // Where the one download slot stands. Idle until the first start;
    // Reserved between the slot's taking and the transfer's start; Stopping
    // after a cancel until the transfer has ended; Ending while an end is
    // dealt with (too late to cancel); then how the last download ended.
    enum class State { Idle, Reserved, Running, Stopping, Ending, Succeeded, Failed, Cancelled };
    State state() const;
    bool busy() const;
    bool completed() const;
    bool cancelled() const;
    // The last ended download arrived whole (and a package was readable).
    bool succeeded() const { return state() == State::Succeeded; }
    long long total_size() const;
    long long bytes_done() const;
    // done × 100 ÷ total size, rounded; 0 without a size.
    int percentage() const;
    // Waits until no download runs and every end has been dealt with
    // (tests, shutdown). False on time-out.
    bool wait_idle(int timeout_ms = 60000);

private:
    StartResult plugin_download(Request& request);
    StartResult package_download(const std::string& address, Request& request);
    // Takes the one download slot; false when a download runs (the player is
    // told, and the request's end action waits for that download's end).
    bool reserve(Request& request);
    // Starts the transfer of `address` in the reserved slot; gives the slot
    // back when it cannot start. `max_bytes` caps the file (the task
    // settings may set a lower cap).
    bool launch(const std::string& address, const std::filesystem::path& target, Request request,
                long long max_bytes);
    void on_end(bool ok, std::uint64_t run);
    // Runs `work` on a thread of the manager's own (waited for by wait_idle,
    // joined by a later run_helper once ended, and by the destructor).
    void run_helper(std::function<void()> work);
    // True while a helper's work is not through (under the mutex).
    bool helpers_running() const;
    void label(const std::string& text);
    std::string progress_label_text() const;
    static bool is_busy(State s);

    game::GameState& game_;
    DownloadEnv env_;

    // Guards everything below but the downloader.
    mutable std::mutex mutex_;
    ProgressDisplay display_;
    std::function<void(const DownloadOutcome&)> completion_;
    site::FileDownloader::Settings settings_;
    State state_ = State::Idle;
    long long total_size_ = 0;
    std::string handoff_address_;
    std::filesystem::path handoff_path_;
    std::filesystem::path partial_file_;
    Request running_;  // the request of the running download (emptied at its end)
    Request shown_;    // what the progress label names (title and mode of the last package download)
    // End actions of starts refused while a download ran: run at its end.
    std::vector<std::function<void()>> waiting_;
    bool closing_ = false;  // the manager is being destroyed: nothing starts

    // Runs and their ends, for the cancel clean-up and wait_idle().
    std::condition_variable ended_cv_;
    std::uint64_t run_ = 0;
    std::uint64_t ended_run_ = 0;
    struct Helper {
        std::thread thread;
        bool done = false;  // its work is through; the thread only ends now
    };
    std::list<Helper> helper_threads_;  // every thread of the manager not joined yet

    std::unique_ptr<site::FileDownloader> downloader_;
};

}  // namespace jx::box::downloads
