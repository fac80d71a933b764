#include "updater/update_run.h"

#include <chrono>

#include "site/file_downloader.h"
#include "site/http_client.h"
#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"
#include "common/ui/message_box.h"
#include "jx/build_config.h"
#include "updater/archive_check.h"
#include "updater/staged_install.h"

namespace jx::updater {

UpdateRun::UpdateRun(UpdateArgs args, UpdateView& view, RunOptions options)
    : args_(std::move(args)), view_(view), options_(std::move(options)) {
    folder_ = options_.program_folder.empty() ? jx::platform::program_folder() : options_.program_folder;
    if (options_.public_key_hex.empty()) options_.public_key_hex = jx::build::kUpdatePublicKeyHex;
    if (options_.site_base.empty()) options_.site_base = jx::site::site_base();
    if (options_.max_archive_bytes <= 0) options_.max_archive_bytes = jx::build::kUpdateMaxBytes;
}

UpdateRun::~UpdateRun() {
    stop();
    if (worker_.joinable()) worker_.join();
}

void UpdateRun::start() {
    if (worker_.joinable()) return;
    worker_ = std::thread([this] { run(); });
}

void UpdateRun::stop() { stop_requested_ = true; }

void UpdateRun::pause(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void UpdateRun::run() {
    view_.apply_outline();

    // An archive from anywhere but the site's own host is refused before any
    // request is made, the size query included.
    const bool allowed = on_site_host(args_.archive_url, options_.site_base);
    long long size = allowed ? jx::site::remote_file_size(args_.archive_url) : -1;
    view_.set_text(control::kFileSize, size_label(size));
    if (size > 0) total_ = size;

    view_.set_text(control::kNotes, args_.release_notes);
    view_.set_text(control::kTitle, args_.product_title + " - Tarvel自动更新");
    view_.set_text(control::kCurrentVersion, "当前版本：" + args_.current_version);
    view_.set_text(control::kNewestVersion, "最新版本：" + args_.newest_version);
    view_.set_text(control::kStatus, "下载状态：等待...");

    // A leftover of an earlier run goes first (a link is removed itself,
    // never followed).
    jx::fs::delete_file(folder_ / kDownloadFile);

    // A running box is left alone until the archive has passed its check:
    // a failed update must not leave the player without a box.
    std::optional<ArchiveDigest> digest;
    if (allowed) {
        view_.set_progress_display(true);
        view_.set_text(control::kStatus, "下载状态：下载中...");
        digest = download();
        view_.set_progress_display(false);
    }
    if (!digest) {
        fail_fetch();
        delete_temporary_files();
        outcome_ = Outcome::DownloadFailed;
    } else {
        view_.set_text(control::kDone, "正在更新：100%");
        view_.set_progress(100);
        view_.set_text(control::kSpeed, "下载速度：0KB/S");
        outcome_ = finish(*digest);
    }
    view_.run_ended();
}

std::optional<ArchiveDigest> UpdateRun::download() {
    if (stop_requested_) return std::nullopt;
    FetchControl fetch;
    fetch.site_base = options_.site_base;
    fetch.max_bytes = options_.max_archive_bytes;
    fetch.stop = &stop_requested_;
    fetch.done = &done_;
    fetch.on_size = [this](long long total) {
        if (total <= 0) return;
        total_ = total;
        view_.set_text(control::kFileSize, size_label(total));
    };
    const ArchiveFetch fetched = fetch_archive(args_.archive_url, folder_ / kDownloadFile, fetch);
    if (fetched.result != FetchResult::Ok) return std::nullopt;
    return fetched.digest;
}

Outcome UpdateRun::finish(const ArchiveDigest& digest) {
    const auto tmp = folder_ / kDownloadFile;
    const auto archive = folder_ / kArchiveFile;

    view_.set_text(control::kStatus, "下载状态：更名中..");
    // A leftover archive of an earlier run must not stand in for this one.
    jx::fs::delete_file(archive);
    if (jx::fs::rename_path(tmp, archive)) {
        pause(options_.pause_after_rename_ms);
        view_.set_text(control::kStatus, "下载状态：解压中..");
    }

    // Nothing is unpacked of an archive that the release's key did not sign
    // for exactly these bytes as the newest release, newer than this box.
    const std::string signature = fetch_signature(args_.archive_url, options_.site_base, &stop_requested_);
    if (verify_archive(digest, signature, options_.public_key_hex, args_.newest_version, args_.current_version) !=
        CheckResult::Ok) {
        delete_temporary_files();
        fail_fetch();
        return Outcome::CheckFailed;
    }

    // The box must not hold its files while they are replaced. Only a bare
    // file name is looked for: the box lives in the program folder.
    if (is_plain_file_name(args_.box_program) && jx::platform::end_process(args_.box_program) > 0)
        pause(options_.pause_after_end_ms);

    if (install_archive(archive, folder_, args_.box_program) != InstallResult::Ok) {
        // The program folder is as it was; the player is told, as for a
        // download that failed, instead of being left without a box.
        delete_temporary_files();
        fail_fetch();
        return Outcome::InstallFailed;
    }

    view_.set_text(control::kStatus, "下载状态：清理文件");
    delete_temporary_files();
    pause(options_.pause_after_cleanup_ms);

    view_.set_text(control::kStatus, "下载状态：运行程序");
    const bool started = is_plain_file_name(args_.box_program) &&
                         jx::platform::start_detached(folder_ / args_.box_program, {}, folder_);
    if (!started) {
        jx::show_message(jx::msg::kError, text::kStartFailed, text::kStartFailedTitle);
        return Outcome::StartFailed;
    }
    return Outcome::Updated;
}

void UpdateRun::fail_fetch() {
    view_.set_text(control::kStatus, "下载状态：获取失败");
    jx::show_message(jx::msg::kInformation, text::kFetchFailed, text::kFetchFailedTitle);
    view_.open_download_page();
}

void UpdateRun::delete_temporary_files() {
    for (const char* name : {kDownloadFile, kArchiveFile}) jx::fs::delete_file(folder_ / name);
}

}  // namespace jx::updater
