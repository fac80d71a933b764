#pragma once
// Fetches an address to a file on a worker thread of its own, reporting the
// size when known and the end; can be stopped, and tells the bytes done.
// Used by the box's download manager and by the updater.
//
// Callbacks run on the downloader's thread: receivers hand them to their GUI
// thread themselves.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace jx::site {

class FileDownloader {
public:
    struct Callbacks {
        // Total size in bytes, once, when the server has told it (not called
        // when the answer carries no length; total() stays -1 then).
        std::function<void(long long total)> on_size;
        // The end: true when the whole body was written to the file, false on
        // failure or stop. Called exactly once per started download.
        std::function<void(bool ok)> on_finished;
    };

    // How one download is made. The defaults suit large archives; the box's
    // download manager gives its own task settings.
    struct Settings {
        long connect_timeout_ms = 15000;
        // No byte sent or received for this long breaks the attempt (which
        // the next attempt then resumes).
        long send_timeout_ms = 60000;
        long receive_timeout_ms = 60000;
        // Attempts after the first one; each resumes where the file stands.
        int retries = 2;
        long retry_wait_ms = 300;
        // Receive and send block of the transfer, in bytes.
        long block_size = 512 * 1024;
        // Buffer of the target file, in bytes.
        long file_buffer = 1024 * 1024;
        // Connections per download; the downloader uses one.
        int connections = 1;
        // Largest file taken, in bytes (-1: no limit). An answer announcing
        // more, or bringing more whatever it announced, ends the download as
        // failed, without a further attempt.
        long long max_bytes = -1;
        // True: the address and every redirect target must be the site's
        // (site::on_site); false: a redirect must stay on the address's own
        // scheme, host and port. A redirect elsewhere ends the download as
        // failed before any request goes there.
        bool site_only = false;
    };

    FileDownloader();
    virtual ~FileDownloader();  // stops and joins
    FileDownloader(const FileDownloader&) = delete;
    FileDownloader& operator=(const FileDownloader&) = delete;

    // Starts a download of `url` into `file` (replaced). False when one is
    // running already, the url is not http/https, or (site_only) it is no
    // address of the site.
    bool start(const std::string& url, const std::filesystem::path& file, Callbacks callbacks);
    bool start(const std::string& url, const std::filesystem::path& file, Callbacks callbacks, Settings settings);
    // Asks the running download to stop; its on_finished(false) follows,
    // possibly before stop() returns (a stand-in in tests ends at once).
    virtual void stop();
    // Waits for the worker to end.
    void wait();

    bool running() const { return running_.load(); }
    long long bytes_done() const { return done_.load(); }
    long long total() const { return total_.load(); }

private:
    void run(std::string url, std::filesystem::path file, Callbacks callbacks, Settings settings);

    std::thread worker_;
    // Guards worker_. start() holds it until worker_ names the new thread, and
    // the thread takes it once before doing anything, so its end notification
    // (which may start the next download or destroy the downloader) never
    // meets a half-assigned worker_.
    std::mutex start_mutex_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<long long> done_{0};
    std::atomic<long long> total_{-1};
};

// Content-Length of a HEAD answer (no cache), or -1. A redirect is followed
// only on the address's own scheme, host and port; -1 for one elsewhere.
long long remote_file_size(const std::string& url);

}  // namespace jx::site
