#include "site/file_downloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "site/cookie_store.h"
#include "site/curl_support.h"
#include "site/http_client.h"

namespace jx::site {

namespace {


bool http_scheme(const std::string& url) {
    std::string head = url.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool secure_url(const std::string& url) {
    std::string head = url.substr(0, 8);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "https://";
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Watches the header lines of each answer: a redirect whose target is not
// allowed ends the transfer inside the header callback, before libcurl makes
// the request to it.
struct RedirectGuard {
    CURL* curl = nullptr;
    std::string origin;      // the address asked for (its host rules when !site_only)
    bool site_only = false;
    long status = 0;         // status of the answer whose headers arrive
    bool refused = false;

    bool allowed(const std::string& target) const {
        return site_only ? on_site(target) : on_site(target, origin);
    }
};

size_t on_header(char* data, size_t size, size_t n, void* user) noexcept {
    const size_t bytes = size * n;
    auto* g = static_cast<RedirectGuard*>(user);
    try {
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.substr(0, 5) == "HTTP/") {
            g->status = 0;
            const size_t sp = line.find(' ');
            if (sp != std::string_view::npos) g->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
            return bytes;
        }
        if (g->status < 300 || g->status > 399 || line.size() < 9) return bytes;
        std::string name(line.substr(0, 9));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name != "location:") return bytes;
        std::string value(line.substr(9));
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        char* current = nullptr;
        curl_easy_getinfo(g->curl, CURLINFO_EFFECTIVE_URL, &current);
        const std::string target = resolve_url(current ? current : g->origin, value);
        if (target.empty() || !g->allowed(target)) {
            g->refused = true;
            return 0;
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

// The target file behind a buffer of the task's file-buffer size. Bytes
// gather in the buffer and reach the file in whole buffer-size blocks (the
// tail at the end): the buffered bytes and the whole blocks of a new piece go
// out together in one writev, so a piece of the transfer costs one system
// call, where stdio flushes its buffer, writes the middle and keeps the rest.
// After a failed write every later one fails too, so no byte is written twice
// or out of order.
class BlockFile {
public:
    BlockFile(const std::filesystem::path& file, size_t buffer)
        : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
          buffer_(std::max<size_t>(buffer, 512)) {}
    ~BlockFile() { close(); }
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    bool is_open() const { return fd_ >= 0; }

    bool write(const char* data, size_t n) {
        if (failed_) return false;
        const size_t size = buffer_.size();
        if (used_ + n < size) {
            std::memcpy(buffer_.data() + used_, data, n);
            used_ += n;
            return true;
        }
        const size_t from_data = (used_ + n) / size * size - used_;
        iovec v[2] = {{buffer_.data(), used_}, {const_cast<char*>(data), from_data}};
        if (!write_all(v, 2)) return false;
        used_ = n - from_data;
        std::memcpy(buffer_.data(), data + from_data, used_);
        return true;
    }

    // Writes out the buffered bytes.
    bool flush() {
        if (failed_) return false;
        iovec v{buffer_.data(), used_};
        if (!write_all(&v, 1)) return false;
        used_ = 0;
        return true;
    }

    // Empties the file for an answer that brings it whole again; the
    // buffered bytes go with it.
    bool restart() {
        used_ = 0;
        return !failed_ && ::lseek(fd_, 0, SEEK_SET) == 0 && ::ftruncate(fd_, 0) == 0;
    }

    // Flushes and closes; false when any write failed.
    bool close() {
        if (fd_ < 0) return false;
        const bool ok = flush();
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return ok && closed;
    }

private:
    bool write_all(iovec* v, int count) {
        while (count > 0) {
            if (v->iov_len == 0) {
                ++v;
                --count;
                continue;
            }
            const ssize_t w = ::writev(fd_, v, count);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                failed_ = true;
                return false;
            }
            auto left = static_cast<size_t>(w);
            while (count > 0 && left >= v->iov_len) {
                left -= v->iov_len;
                ++v;
                --count;
            }
            if (count > 0) {
                v->iov_base = static_cast<char*>(v->iov_base) + left;
                v->iov_len -= left;
            }
        }
        return true;
    }

    int fd_ = -1;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

// State of one attempt, seen by libcurl's callbacks.
struct Transfer {
    CURL* curl = nullptr;
    BlockFile* file = nullptr;
    std::atomic<bool>* stop = nullptr;
    std::atomic<long long>* done = nullptr;
    std::atomic<long long>* total = nullptr;
    const std::function<void(long long)>* on_size = nullptr;
    long long resume_from = 0;  // bytes already in the file from earlier attempts (asked for with Range)
    long long expected = -1;    // length of the whole file by the current answer; -1: not announced
    bool started = false;       // the body of the final answer has begun
    bool size_told = false;
    bool write_failed = false;
    bool wrong_range = false;   // a 206 answer for other bytes than asked: the file starts again
    long long max_bytes = -1;   // the cap of the download; -1: none
    bool too_big = false;       // the answer announced or brought more than the cap
};

// Called at the first body bytes of the final answer (or at its end when it
// had none): decides whether the answer continues the file (206 for the
// bytes asked for) or brings the whole file again (any other success, such
// as a 200 from a server that ignores Range), and learns the whole length.
bool begin_body(Transfer& t) {
    t.started = true;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long long whole = -1;
    if (code == 206) {
        long long first = -1;
        long long announced = -1;
        if (!detail::content_range(t.curl, first, announced) || first != t.resume_from) {
            // Not the bytes that follow the file: it is fetched whole again.
            t.wrong_range = true;
            t.file->restart();
            t.resume_from = 0;
            t.done->store(0);
            return false;
        }
        whole = announced >= 0 ? announced : length >= 0 ? t.resume_from + static_cast<long long>(length) : -1;
    } else {
        if (t.resume_from > 0) {
            // The server sent the whole file again: start the file afresh.
            if (!t.file->restart()) return false;
            t.resume_from = 0;
            t.done->store(0);
        }
        whole = length >= 0 ? static_cast<long long>(length) : -1;
    }
    t.expected = whole;
    if (t.max_bytes >= 0 && whole > t.max_bytes) {
        t.too_big = true;
        return false;
    }
    if (whole >= 0) {
        t.total->store(whole);
        if (!t.size_told) {
            t.size_told = true;
            // The receiver's code runs inside libcurl's C callback here: an
            // exception of its own fails the download instead of crossing it.
            if (*t.on_size) {
                try {
                    (*t.on_size)(whole);
                } catch (...) {
                    return false;
                }
            }
        }
    }
    return true;
}

size_t on_write(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (t->stop->load()) return 0;
    if (!t->started && !begin_body(*t)) {
        if (!t->wrong_range) t->write_failed = true;
        return 0;
    }
    // Counted whether a length was announced or not.
    if (t->max_bytes >= 0 && static_cast<long long>(bytes) > t->max_bytes - t->done->load()) {
        t->too_big = true;
        t->write_failed = true;
        return 0;
    }
    if (!t->file->write(data, bytes)) {
        t->write_failed = true;
        return 0;
    }
    t->done->fetch_add(static_cast<long long>(bytes));
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(user)->stop->load() ? 1 : 0;
}

void common_options(CURL* h, const std::string& url, RedirectGuard& guard) {
    guard.curl = h;
    guard.origin = url;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &guard);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    detail::restrict_protocols(h, secure_url(url));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, detail::kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kDefaultUserAgent);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
}

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
    stop();
    {
        // Destroyed from its own end notification: the thread ends by itself.
        std::lock_guard lock(start_mutex_);
        if (worker_.joinable() && worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    }
    wait();
}

bool FileDownloader::start(const std::string& url, const std::filesystem::path& file, Callbacks callbacks) {
    return start(url, file, std::move(callbacks), Settings{});
}

bool FileDownloader::start(const std::string& url, const std::filesystem::path& file, Callbacks callbacks,
                           Settings settings) {
    if (!http_scheme(url)) return false;
    if (settings.site_only && !on_site(url)) return false;
    std::thread previous;
    {
        std::lock_guard lock(start_mutex_);
        if (running_.load()) return false;
        if (worker_.joinable()) {
            // A download that has ended: its thread is done or about to be. When
            // start() is called from its own end notification, let it finish alone.
            if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
            else previous = std::move(worker_);
        }
    }
    // Joined outside the lock: its end notification may itself call start().
    if (previous.joinable()) previous.join();
    std::lock_guard lock(start_mutex_);
    if (running_.load() || worker_.joinable()) return false;  // another start came first
    stop_.store(false);
    done_.store(0);
    total_.store(-1);
    running_.store(true);
    worker_ = std::thread(&FileDownloader::run, this, url, file, std::move(callbacks), settings);
    return true;
}

void FileDownloader::stop() { stop_.store(true); }

void FileDownloader::wait() {
    std::thread worker;
    {
        std::lock_guard lock(start_mutex_);
        if (!worker_.joinable() || worker_.get_id() == std::this_thread::get_id()) return;
        worker = std::move(worker_);
    }
    worker.join();
}

void FileDownloader::run(std::string url, std::filesystem::path file, Callbacks callbacks, Settings settings) {
    { std::lock_guard started(start_mutex_); }
    detail::ensure_curl_global();
    bool ok = false;
    BlockFile out(file, static_cast<size_t>(std::max(settings.file_buffer, 512L)));
    if (out.is_open()) {
        Transfer t;
        t.file = &out;
        t.stop = &stop_;
        t.done = &done_;
        t.total = &total_;
        t.on_size = &callbacks.on_size;
        t.max_bytes = settings.max_bytes;
        RedirectGuard guard;
        guard.site_only = settings.site_only;
        for (int attempt = 0; attempt <= std::max(settings.retries, 0) && !stop_.load(); ++attempt) {
            std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
            if (!curl) break;
            CURL* h = curl.get();
            t.curl = h;
            t.started = false;
            t.wrong_range = false;
            t.expected = -1;
            t.resume_from = done_.load();
            guard.status = 0;
            common_options(h, url, guard);
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(settings.connect_timeout_ms, 1L));
            curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, std::clamp(settings.block_size, 1024L, 10L * 1024 * 1024));
            curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, std::clamp(settings.block_size, 16L * 1024, 2L * 1024 * 1024));
            // A transfer that moves no byte for the receive (or send) time-out
            // is broken off; the next attempt resumes it. libcurl measures
            // whole seconds.
            const long quiet_ms = std::max(settings.receive_timeout_ms, settings.send_timeout_ms);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max((quiet_ms + 999) / 1000, 1L));
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
            // A later attempt asks for the rest with a Range header of its own
            // (not libcurl's resume, which fails on a server that answers 200
            // and takes a 416 as success); begin_body() reads the answer.
            const std::string range = std::to_string(t.resume_from) + "-";
            if (t.resume_from > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
            detail::CookieLoan loan(h, CookieStore::instance());
            CURLcode rc = curl_easy_perform(h);
            loan.give_back();
            if (rc == CURLE_OK) {
                if (!t.started && !begin_body(t) && !t.wrong_range) break;  // an empty body
                // Whole only with the announced length; without one, the
                // answer's normal end is its end.
                if (!t.wrong_range && (t.expected < 0 || done_.load() == t.expected)) {
                    ok = true;
                    break;
                }
            }
            if (t.write_failed || t.too_big || guard.refused || stop_.load()) break;
            // Answers that will not change on a retry.
            if (rc == CURLE_HTTP_RETURNED_ERROR || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT ||
                rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_TOO_MANY_REDIRECTS ||
                rc == CURLE_PEER_FAILED_VERIFICATION)
                break;
            out.flush();
            // The wait before the next attempt; a stop cuts it short.
            const auto wait_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(settings.retry_wait_ms, 0L));
            while (!stop_.load() && std::chrono::steady_clock::now() < wait_until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!out.close()) ok = false;
    }
    if (stop_.load()) ok = false;
    running_.store(false);
    if (callbacks.on_finished) callbacks.on_finished(ok);
}

long long remote_file_size(const std::string& url) {
    if (!http_scheme(url)) return -1;
    detail::ensure_curl_global();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) return -1;
    CURL* h = curl.get();
    RedirectGuard guard;
    common_options(h, url, guard);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    headers = curl_slist_append(headers, "Pragma: no-cache");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    detail::CookieLoan loan(h, CookieStore::instance());
    CURLcode rc = curl_easy_perform(h);
    loan.give_back();
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) return -1;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) return -1;
    curl_off_t length = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length >= 0 ? static_cast<long long>(length) : -1;
}

}  // namespace jx::site
