#include "common/site_paths.h"
#include "common/identity.h"
#include "box/downloads/download_manager.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

#include "box/downloads/package_kind.h"
#include "site/http_client.h"
#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"
#include "common/text/codepage.h"
#include "common/ui/message_box.h"
#include "common/zip/zip_extract.h"
#include "jx/build_config.h"

namespace jx::box::downloads {

namespace {

constexpr const char* kInstaller = jx::kInstallerProgram;
constexpr const char* kGameProcess = jx::kGameProgram;
constexpr const char* kPluginLink = "plus/download.php?";

constexpr const char* kBusyText = "请等待上一个插件下载完成！";
constexpr const char* kBusyTitle = "下载进行中";
constexpr const char* kFailedText = "下载失败！";
constexpr const char* kAskAgainText =
    "检测到这个插件已经下载过了，您是否需要继续下载？\r\n- [是] 重新下载该插件 \r\n- [否] 直接安装已下载的插件 "
    "\r\n- [取消] 不下载";
constexpr const char* kBoxTitle = "Tarvel坦克世界盒子";

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// A package by the ending of its file name ("readme.wbp.jar" is none).
bool is_package_name(const std::string& name) { return package_kind(name) != PackageKind::None; }

// A package address by the ending of its path: the query and the fragment
// do not count.
bool is_package_address(const std::string& address) {
    const std::string path = address.substr(0, address.find_first_of("?#"));
    // The raw last part of the path: a name the download would refuse
    // ("..%2F..%2Fa.jxw") still counts as a package, and is refused as one.
    return is_package_name(path.substr(path.find_last_of("/\\") + 1));
}

// A download that cannot be made: the address is not the site's.
void refuse_address() { show_message(msg::kInformation, kFailedText, msg::kDefaultTitle); }

// The file a download is written to until it has arrived whole: a box
// stopped midway leaves no half file under the package's own name.
std::filesystem::path part_path(const std::filesystem::path& file) {
    std::filesystem::path p = file;
    p += ".part";
    return p;
}

}  // namespace

site::FileDownloader::Settings box_task_settings() {
    site::FileDownloader::Settings s;
    s.connections = 1;
    s.connect_timeout_ms = 90000;
    s.send_timeout_ms = 9000;
    s.receive_timeout_ms = 9000;
    s.retry_wait_ms = 6000;
    s.retries = 3;
    s.block_size = 20400;
    // The buffer setting of the task: the target file is written in blocks
    // of this size.
    s.file_buffer = 4096;
    s.max_bytes = jx::build::kPackageMaxBytes;
    s.site_only = true;
    return s;
}

std::string package_file_name(const std::string& address) {
    const auto cut = address.find_last_of("/\\");
    const std::string raw = cut == std::string::npos ? address : address.substr(cut + 1);
    // Escapes of UTF-8 text give the UTF-8 name; escapes of GBK text (older
    // links) are shown and stored as their UTF-8 form.
    const std::string name = legacy_to_utf8(url_decode(raw, false));
    if (name.empty() || name == "." || name == "..") return {};
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return {};
    return name;
}

std::string redirect_target(const std::string& link, const std::string& headers) {
    const std::string t = site::text_between(headers, "location: ", "\r\n");
    // No location: the root of the link's site (with its port).
    if (t.empty()) return site::url_origin(link);
    if (site::has_scheme(t)) return t;
    // A relative redirect ("/uploads/a.jxw", "//host/a.jxw", "a.jxw"),
    // resolved against the link as the site's own browser would; one that
    // cannot be resolved leads to the site's root like a missing one.
    const std::string resolved = site::resolve_url(link, t);
    return resolved.empty() ? site::url_origin(link) : resolved;
}

bool readable_package(const std::filesystem::path& file) {
    std::vector<zip::Entry> entries;
    return zip::list_entries(file, entries) && !entries.empty();
}

DownloadEnv DownloadEnv::real() {
    DownloadEnv e;
    e.request_no_redirect = [](const std::string& url, std::string* headers) {
        site::HttpOptions o;
        o.no_redirect = true;
        o.returned_headers = headers;
        return site::http_request(url, o);
    };
    e.url_reachable = [](const std::string& url) { return site::url_reachable(url); };
    e.find_process = [](std::string_view name) { return platform::find_process(name); };
    // Only the first process of that name, as the box ends the game elsewhere.
    e.end_process = [](std::string_view name) {
        for (const auto& p : platform::list_processes()) {
            if (p.pid == static_cast<int>(::getpid())) continue;
            std::string a = p.name, b(name);
            for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (a == b) return platform::signal_process(p.pid, SIGTERM);
        }
        return false;
    };
    e.start_program = [](const std::filesystem::path& program, const std::vector<std::string>& args) {
        return platform::start_detached(program, args, program.parent_path());
    };
    e.program_folder = [] { return platform::program_folder(); };
    return e;
}

DownloadManager::DownloadManager(game::GameState& game, DownloadEnv env, ProgressDisplay display)
    : game_(game),
      env_(std::move(env)),
      display_(std::move(display)),
      settings_(box_task_settings()),
      downloader_(env_.make_downloader ? env_.make_downloader() : std::make_unique<site::FileDownloader>()) {}

DownloadManager::~DownloadManager() {
    {
        // A download stopped because the box ends is neither reported nor
        // handed over, and its end action starts nothing new.
        std::lock_guard lock(mutex_);
        closing_ = true;
        if (state_ == State::Running) state_ = State::Stopping;
    }
    downloader_->stop();
    downloader_->wait();
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [this] { return !helpers_running(); });
    // The helpers' work is through; their threads are joined, so that what
    // the work held (the end actions and what they captured) is gone before
    // the manager is.
    std::list<Helper> helpers;
    helpers.swap(helper_threads_);
    lock.unlock();
    for (auto& h : helpers) h.thread.join();
}

void DownloadManager::set_completion_callback(std::function<void(const DownloadOutcome&)> cb) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(cb);
}

void DownloadManager::set_display(ProgressDisplay display) {
    std::lock_guard lock(mutex_);
    display_ = std::move(display);
}

void DownloadManager::set_task_settings(site::FileDownloader::Settings s) {
    std::lock_guard lock(mutex_);
    settings_ = s;
}

void DownloadManager::label(const std::string& text) {
    std::function<void(const std::string&)> f;
    {
        std::lock_guard lock(mutex_);
        f = display_.set_label;
    }
    if (f) f(text);
}

bool DownloadManager::is_busy(State s) {
    return s == State::Reserved || s == State::Running || s == State::Stopping || s == State::Ending;
}

DownloadManager::State DownloadManager::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

bool DownloadManager::busy() const { return is_busy(state()); }

bool DownloadManager::completed() const {
    const State s = state();
    return s == State::Succeeded || s == State::Failed || s == State::Cancelled;
}

bool DownloadManager::cancelled() const {
    const State s = state();
    return s == State::Stopping || s == State::Cancelled;
}

long long DownloadManager::total_size() const {
    std::lock_guard lock(mutex_);
    return total_size_;
}

long long DownloadManager::bytes_done() const { return downloader_->bytes_done(); }

int DownloadManager::percentage() const {
    const long long total = total_size();
    if (total <= 0) return 0;
    const double pct = std::round(static_cast<double>(downloader_->bytes_done()) * 100.0 / static_cast<double>(total));
    return static_cast<int>(std::clamp(pct, 0.0, 100.0));
}

bool DownloadManager::helpers_running() const {
    return std::any_of(helper_threads_.begin(), helper_threads_.end(), [](const Helper& h) { return !h.done; });
}

void DownloadManager::run_helper(std::function<void()> work) {
    // Helpers that have ended are joined here (outside the lock), so the list
    // stays short. A helper may call this itself (a batch's next start): it
    // is not done, so it never joins itself.
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(mutex_);
        for (Helper& h : helper_threads_)
            if (h.done) ended.push_back(std::move(h.thread));
        helper_threads_.remove_if([](const Helper& h) { return h.done; });
        Helper& slot = helper_threads_.emplace_back();
        slot.thread = std::thread([this, &slot, work = std::move(work)]() mutable {
            work();
            work = nullptr;  // what the work holds goes while the manager is there
            std::lock_guard done_lock(mutex_);
            slot.done = true;
            ended_cv_.notify_all();
        });
    }
    for (auto& t : ended) t.join();
}

bool DownloadManager::reserve(Request& request) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        if (!is_busy(state_)) {
            // Taken under the lock: two starts at once (a click and a batch
            // step) never both pass.
            state_ = State::Reserved;
            return true;
        }
        // The running download and its file stay as they are. A refused
        // start with an end action (a step of a batch update) hears of the
        // running download's end, so that its run moves on then.
        if (request.on_done) {
            waiting_.push_back([on_end = std::move(request.on_done)] {
                DownloadOutcome o;
                o.started = false;
                on_end(o);
            });
        }
    }
    show_message(msg::kInformation, kBusyText, kBusyTitle);
    return false;
}

// ---- start_plugin_download --------------------------------------------------

StartResult DownloadManager::start(Request request) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return StartResult::NotStarted;
    }
    if (!request.target.empty()) {
        // A plain file of the site, fetched as it is.
        if (!site::on_site(request.address) || !reserve(request)) return StartResult::NotStarted;
        const std::string address = request.address;
        const std::filesystem::path target = request.target;
        return launch(address, target, std::move(request), jx::build::kEffectArchiveMaxBytes) ? StartResult::Started
                                                                                                : StartResult::NotStarted;
    }
    return plugin_download(request);
}

StartResult DownloadManager::plugin_download(Request& request) {
    const std::string& link = request.address;
    const std::string& title = request.title;
    const bool update_mode = request.installer_mode != InstallerMode::Install;
    // The label names what is about to come.
    if (request.installer_mode == InstallerMode::BatchUpdate) label("更新：" + title);
    else if (!title.empty() && update_mode) label("更新：" + title);
    else if (!title.empty() && contains(link, kPluginLink)) label("下载：" + title);

    // Only the site's own links are asked for: anything else is refused
    // before a request goes anywhere.
    if (!site::on_site(link)) {
        refuse_address();
        return StartResult::NotStarted;
    }

    // Ask the site for the link without following its redirect.
    std::string headers;
    if (env_.request_no_redirect) env_.request_no_redirect(link, &headers);

    if (game_.game_folder().empty()) {
        show_message(msg::kInformation, "请选择游戏路径！", msg::kDefaultTitle);
        if (env_.open_settings_page) env_.open_settings_page();
        return StartResult::NotStarted;
    }

    const std::string t = redirect_target(link, headers);

    if (!contains(link, kPluginLink)) {
        // An ordinary page of the site that wanted a window of its own.
        if (env_.open_url) env_.open_url(link);
        return StartResult::NotStarted;
    }

    // The redirect must lead to the site too: nothing is asked of, or
    // opened at, another host.
    if (!site::on_site(t)) {
        label(kFailedText);
        refuse_address();
        return StartResult::NotStarted;
    }

    if (env_.find_process && env_.find_process(kGameProcess)) {
        const MsgAnswer a = show_message(msg::kQuestion + msg::kYesNo,
                                         "检测到游戏正在运行，安装插件将会失败，是否结束游戏？", "游戏正在运行提示：");
        if (a != MsgAnswer::Yes) return StartResult::NotStarted;
        if (env_.end_process) env_.end_process(kGameProcess);
    }

    if (!contains(t, site_paths::kUploads)) {
        if (env_.open_url) env_.open_url(t);
        return StartResult::NotStarted;
    }

    if (!env_.url_reachable || !env_.url_reachable(t)) {
        show_message(msg::kInformation, kFailedText, "错误代码：404");
        return StartResult::NotStarted;
    }

    if (is_package_address(t)) return package_download(t, request);
    if (env_.open_url) env_.open_url(t);
    return StartResult::NotStarted;
}

StartResult DownloadManager::package_download(const std::string& address, Request& request) {
    const bool update_mode = request.installer_mode != InstallerMode::Install;
    const std::string name = package_file_name(address);
    if (name.empty()) {
        // A name that would leave the download folder (or names no file).
        show_message(msg::kInformation, kFailedText, msg::kDefaultTitle);
        return StartResult::NotStarted;
    }
    const std::filesystem::path folder = game_.download_folder();
    if (folder.empty()) {
        show_message(msg::kInformation, kFailedText, msg::kDefaultTitle);
        return StartResult::NotStarted;
    }
    fs::create_folder_path(folder);
    const std::filesystem::path local = folder / name;

    if (fs::file_exists(local) && !update_mode) {
        const MsgAnswer a = show_message(msg::kQuestion + msg::kYesNoCancel, kAskAgainText, kBoxTitle);
        if (a == MsgAnswer::No) {
            label("下载完成！");
            hand_off_package(local, request.installer_mode);
            return StartResult::NotStarted;
        }
        if (a != MsgAnswer::Yes) return StartResult::NotStarted;
    }

    // The running download and its file stay as they are.
    if (!reserve(request)) return StartResult::Busy;

    fs::delete_file(local);

    ProgressDisplay d;
    {
        std::lock_guard lock(mutex_);
        d = display_;
        shown_.title = request.title;
        shown_.installer_mode = request.installer_mode;
    }
    if (d.taskbar_init) d.taskbar_init();
    if (d.set_bar) d.set_bar(0);
    if (d.run_timer) d.run_timer(true);

    return launch(address, local, std::move(request), jx::build::kPackageMaxBytes)
               ? StartResult::Started
               : StartResult::NotStarted;
}

bool DownloadManager::launch(const std::string& address, const std::filesystem::path& target, Request request,
                             long long max_bytes) {
    std::filesystem::path file = target;
    const std::string t = target.string();
    bool named = true;
    if (!t.empty() && (t.back() == '/' || t.back() == '\\')) {
        const std::string name = package_file_name(address);
        named = !name.empty();
        file = std::filesystem::path(t) / name;
    }

    std::uint64_t run = 0;
    site::FileDownloader::Settings settings;
    {
        std::lock_guard lock(mutex_);
        handoff_address_ = address;
        handoff_path_ = file;
        partial_file_ = part_path(file);
        settings = settings_;
        // Whatever the task settings say: the site's addresses only, and
        // never more than the cap of this kind of file.
        settings.site_only = true;
        if (settings.max_bytes < 0 || settings.max_bytes > max_bytes) settings.max_bytes = max_bytes;
        running_ = std::move(request);
        state_ = State::Running;
        run = ++run_;
    }

    site::FileDownloader::Callbacks cb;
    cb.on_size = [this](long long total) {
        std::lock_guard lock(mutex_);
        total_size_ = total;
    };
    cb.on_finished = [this, run](bool ok) { on_end(ok, run); };

    if (named) fs::delete_file(part_path(file));
    if (named && downloader_->start(address, part_path(file), std::move(cb), settings)) return true;

    // Not an http address, no file name, or the downloader still ends an
    // earlier task: the start did not happen, and the slot is free again.
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        state_ = State::Failed;
        running_ = {};
        waiting.swap(waiting_);
        ended_run_ = run;
        ended_cv_.notify_all();
    }
    if (!waiting.empty())
        run_helper([waiting] {
            for (const auto& w : waiting) w();
        });
    return false;
}

// ---- the end of a download ----------------------------------------------------

void DownloadManager::on_end(bool ok, std::uint64_t run) {
    std::filesystem::path path;
    std::string address;
    bool was_cancelled = false;
    bool closing = false;
    long long total_size = 0;
    Request context;
    {
        // Decided under the lock that cancel() takes: a cancel either came
        // first (and this end is a cancelled one) or finds the end under way
        // and does nothing.
        std::lock_guard lock(mutex_);
        was_cancelled = state_ == State::Stopping;
        if (!was_cancelled) state_ = State::Ending;
        closing = closing_;
        path = handoff_path_;
        address = handoff_address_;
        total_size = total_size_;
        context = std::move(running_);
        running_ = {};
    }
    const bool update_mode = context.installer_mode != InstallerMode::Install;
    const bool package = update_mode || is_package_name(path.filename().string());

    DownloadOutcome outcome;
    outcome.address = address;
    outcome.target = path;
    outcome.update_mode = update_mode;
    outcome.cancelled = was_cancelled;
    outcome.total_size = total_size;
    // A package that did not arrive whole, or is no archive the installer can
    // read, is never handed over.
    const std::filesystem::path part = part_path(path);
    outcome.succeeded = ok && !was_cancelled && (!package || readable_package(part));
    // Only a whole file takes the target's name.
    if (outcome.succeeded) {
        std::error_code ec;
        std::filesystem::rename(part, path, ec);
        if (ec) outcome.succeeded = false;
    }

    if (!outcome.succeeded && !was_cancelled) fs::delete_file(part);

    std::vector<std::function<void()>> waiting;
    std::function<void(const DownloadOutcome&)> completion;
    {
        std::lock_guard lock(mutex_);
        state_ = outcome.succeeded ? State::Succeeded : was_cancelled ? State::Cancelled : State::Failed;
        waiting.swap(waiting_);
        completion = completion_;
    }

    if (outcome.succeeded) {
        hand_off_package(path, context.installer_mode);
        outcome.handed_off = package;
    } else if (!was_cancelled && package) {
        label(kFailedText);
    }

    // The continuations run on a thread of their own, so that they may start
    // the next download of a batch: the box's completion callback, this
    // download's end action, then those of the starts it refused. A box
    // that ends starts nothing more.
    if (!closing) run_helper([completion, outcome, on_end = std::move(context.on_done), waiting] {
        if (completion) completion(outcome);
        if (on_end) on_end(outcome);
        for (const auto& w : waiting) w();
    });

    {
        std::lock_guard lock(mutex_);
        ended_run_ = std::max(ended_run_, run);
        ended_cv_.notify_all();
    }

    // Told after the rest, so that a batch is never held up by the question.
    if (!outcome.succeeded && !was_cancelled && !closing && package &&
        context.installer_mode != InstallerMode::BatchUpdate)
        show_message(msg::kInformation, kFailedText, msg::kDefaultTitle);
}

// ---- hand-off -------------------------------------------------------------------

void DownloadManager::hand_off_package(const std::filesystem::path& path, InstallerMode mode) {
    const std::filesystem::path folder = env_.program_folder ? env_.program_folder() : platform::program_folder();
    const std::filesystem::path installer = folder / kInstaller;
    // The path goes as one argument, never through a shell.
    if (mode != InstallerMode::Install) {
        // Batch mode only for a download that a batch update started itself.
        const bool batch = mode == InstallerMode::BatchUpdate;
        if (env_.start_program) env_.start_program(installer, {path.string(), batch ? "2" : "1"});
        return;
    }
    // By the file name's ending: an own package goes to the installer; of
    // a package of the other mod box only its folder is shown (never the
    // file handed to whatever the desktop opens it with).
    const PackageOpening opening = package_opening(path);
    switch (opening.action) {
    case PackageOpening::Action::Install:
        if (env_.start_program) env_.start_program(installer, {opening.target.string()});
        break;
    case PackageOpening::Action::ShowFolder:
        if (env_.open_path) env_.open_path(opening.target);
        break;
    case PackageOpening::Action::Nothing:
        break;
    }
}

// ---- progress timer and cancel --------------------------------------------------

std::string DownloadManager::progress_label_text() const {
    std::lock_guard lock(mutex_);
    const std::string& title = shown_.title;
    if (shown_.installer_mode == InstallerMode::BatchUpdate) return "正在更新：" + title;
    const bool update_mode = shown_.installer_mode != InstallerMode::Install;
    if (!title.empty()) return (update_mode ? "更新：" : "下载：") + title;
    return "下载中：";
}

void DownloadManager::progress_tick() {
    ProgressDisplay d;
    State state = State::Idle;
    long long total = 0;
    {
        std::lock_guard lock(mutex_);
        d = display_;
        state = state_;
        total = total_size_;
    }
    if (state == State::Succeeded || state == State::Failed || state == State::Cancelled) {
        const bool failed = state == State::Failed;
        if (d.set_bar) d.set_bar(failed ? 0 : 100);
        if (d.run_timer) d.run_timer(false);
        if (d.taskbar_clear) d.taskbar_clear();
        if (d.show_cancel) d.show_cancel(false);
        if (failed && d.set_label) d.set_label(kFailedText);
        return;
    }
    if (total <= 0) {
        if (d.set_label) d.set_label("下载：获取中...");
        return;
    }
    const int pct = percentage();
    if (d.set_label) d.set_label(progress_label_text());
    if (d.set_bar) d.set_bar(pct);
    if (d.show_cancel) d.show_cancel(true);
    if (d.taskbar_set) d.taskbar_set(pct);
}

void DownloadManager::cancel() {
    ProgressDisplay d;
    std::filesystem::path partial;
    std::uint64_t run = 0;
    {
        // The flag is set before the downloader is stopped, under the lock
        // that the end notification decides under: the end that the stop
        // brings is always a cancelled one.
        std::lock_guard lock(mutex_);
        if (state_ != State::Running) return;
        state_ = State::Stopping;
        d = display_;
        partial = partial_file_;
        run = run_;
    }
    downloader_->stop();
    if (d.show_cancel) d.show_cancel(false);
    if (d.set_label) d.set_label("下载取消！");
    if (d.set_bar) d.set_bar(0);
    if (d.run_timer) d.run_timer(false);
    if (d.taskbar_clear) d.taskbar_clear();

    // The partial file goes 500 ms later, once the downloader has let go of
    // it; a newer download of the same file keeps it.
    run_helper([this, partial, run] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::unique_lock lock(mutex_);
        ended_cv_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_run_ >= run; });
        const bool reused = run_ != run && part_path(handoff_path_) == partial && is_busy(state_);
        if (!partial.empty() && !reused) fs::delete_file(partial);
    });
}

bool DownloadManager::wait_idle(int timeout_ms) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [this] { return !is_busy(state_) && ended_run_ >= run_ && !helpers_running(); });
}

}  // namespace jx::box::downloads
