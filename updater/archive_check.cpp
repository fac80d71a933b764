/*
 * Downloads an update archive or its signature file with libcurl, streaming each body into a Sink,
 * and checks the archive against the signed version, size and SHA-256. transfer drives the
 * requests: it follows redirects itself so that on_site_host vets every address, resumes a
 * cut-short body with a byte range, and retries. on_write and begin_answer run inside libcurl's
 * callbacks and share one Transfer record with it. fetch_archive feeds a HashedFile whose digest
 * is read only after a successful transfer, fetch_signature collects text, and verify_archive
 * compares a digest with the parsed signature.
 */
#include "updater/archive_check.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "site/curl_support.h"
#include "site/http_client.h"
#include "common/site_paths.h"
#include "common/update/update_signature.h"
#include "common/update/version.h"

namespace jx::updater {

namespace {

// sodium_init runs on the first call only, guarded by the static's thread-safe initialisation;
// later calls return the same outcome.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Exactly two hex digits per key byte are accepted: the length check rules out separators, and end
// must reach the string's end so no trailing character is ignored; a 32-byte key needs 64 digits.
bool parse_public_key(std::string_view hex, std::array<unsigned char, crypto_sign_PUBLICKEYBYTES>& key) {
    if (hex.size() != key.size() * 2) return false;
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &len, &end) != 0) return false;
    return len == key.size() && end == hex.data() + hex.size();
}

// Each byte goes through unsigned char so bytes above 127 stay in tolower's defined range.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Where bytes of a transfer go: a file (with its digest) or a small text.
class Sink {
public:
    virtual ~Sink() = default;
    // Drops every byte written so far.
    virtual bool restart() = 0;
    virtual bool write(const char* data, size_t n) = 0;
};

// Feeds every byte to SHA-256 and to the file in one pass. O_NOFOLLOW refuses a link at the path
// and O_TRUNC empties an existing file. A failed open leaves fd_ at -1, which makes every write
// and restart fail.
class HashedFile : public Sink {
public:
    explicit HashedFile(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644)) {
        crypto_hash_sha256_init(&state_);
    }
    ~HashedFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    bool is_open() const { return fd_ >= 0; }

    // Hash, count and file are reset together, so after a whole-file answer the digest covers only
    // the new bytes.
    bool restart() override {
        crypto_hash_sha256_init(&state_);
        size_ = 0;
        return fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) == 0 && ::ftruncate(fd_, 0) == 0;
    }
    // Hashes first, then writes; a partial write continues with the rest and EINTR repeats the
    // call, e.g. 10 bytes with a first write of 4 loop again for 6.
    bool write(const char* data, size_t n) override {
        if (fd_ < 0) return false;
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data), n);
        size_ += static_cast<long long>(n);
        while (n > 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            data += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    // Closes the file; false when it could not be written out.
    bool close() {
        // fd_ becomes -1 even when close fails, so the destructor never closes the descriptor a
        // second time.
        const bool ok = fd_ >= 0 && ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    // Finalising consumes the hash state, so fetch_archive calls this once, after close.
    ArchiveDigest digest() {
        ArchiveDigest d;
        d.size = size_;
        crypto_hash_sha256_final(&state_, d.sha256.data());
        return d;
    }

private:
    int fd_ = -1;
    crypto_hash_sha256_state state_{};
    long long size_ = 0;
};

// Holds the body in memory; used for the signature file, whose size the cap bounds.
class TextSink : public Sink {
public:
    bool restart() override {
        text.clear();
        return true;
    }
    bool write(const char* data, size_t n) override {
        text.append(data, n);
        return true;
    }
    std::string text;
};

// State of one request, seen by libcurl's callbacks.
struct Transfer {
    // Handle of the current request; each attempt and redirect hop gets a new one.
    CURL* curl = nullptr;
    Sink* sink = nullptr;
    const FetchControl* control = nullptr;
    long long written = 0;    // bytes in the sink
    long long expected = -1;  // whole length by the answer, -1 when not told
    bool began = false;       // the answer's status has been looked at
    bool keep_body = false;   // the answer's body belongs in the sink (200, 206)
    // Makes on_size fire at most once across all attempts and hops.
    bool size_told = false;
    bool too_large = false;
    bool write_failed = false;
    // Set when a 206 does not continue at written; reset for each request.
    bool wrong_range = false;
};

// A null stop pointer means the transfer is never stopped.
bool stopped(const FetchControl& c) { return c.stop && c.stop->load(); }

// Publishes written after every change, including the reset to 0 on a restart.
void set_done(const Transfer& t) {
    if (t.control->done) t.control->done->store(t.written);
}

// The answer's status is known (its first body bytes came, or it ended):
// decides where its body goes and learns the whole length. False stops the
// transfer.
bool begin_answer(Transfer& t) {
    // Marked first, so the answer is judged once even when this returns false.
    t.began = true;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    // keep_body stays false, so on_write consumes these bytes without storing them.
    if (code != 200 && code != 206) return true;  // a redirect's or an error's body: not kept
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    long long whole = -1;
    if (code == 206) {
        long long first = -1;
        // A 206 passes only when a range was asked for and its first byte equals written: with
        // 5000 bytes held, a range starting at 5000 passes, one starting at 0 does not.
        if (t.written == 0 || !site::detail::content_range(t.curl, first, whole) || first != t.written) {
            // Not the bytes that follow the file: the next attempt fetches it whole.
            t.wrong_range = true;
            return false;
        }
        // Without a total in Content-Range, the whole is what is held plus this answer: 5000 held
        // and Content-Length 5000 give 10000.
        if (whole < 0 && length >= 0) whole = t.written + static_cast<long long>(length);
    } else {
        if (t.written > 0) {
            // The whole file again: it starts afresh.
            if (!t.sink->restart()) {
                t.write_failed = true;
                return false;
            }
            t.written = 0;
            set_done(t);
        }
        if (length >= 0) whole = static_cast<long long>(length);
    }
    t.keep_body = true;
    t.expected = whole;
    // An unknown length (-1) passes here; on_write enforces the cap on the bytes themselves.
    if (whole > t.control->max_bytes) {
        t.too_large = true;
        return false;
    }
    if (whole >= 0 && !t.size_told) {
        t.size_told = true;
        if (t.control->on_size) {
            // The receiver's code runs inside libcurl's C callback: an
            // exception of its own fails the transfer instead of crossing it.
            try {
                t.control->on_size(whole);
            } catch (...) {
                t.write_failed = true;
                return false;
            }
        }
    }
    return true;
}

// Returning fewer bytes than given makes libcurl abort with a write error; each refusal except the
// stop sets a flag that transfer reads afterwards.
size_t on_write(char* data, size_t size, size_t n, void* user) noexcept {
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * n;
    if (stopped(*t->control)) return 0;
    if (!t->began && !begin_answer(*t)) return 0;
    // Bodies of redirects and error answers are reported as consumed so the request completes.
    if (!t->keep_body) return bytes;
    // The cap holds for what reaches the file, not only for what was announced.
    if (t->written + static_cast<long long>(bytes) > t->control->max_bytes) {
        t->too_large = true;
        return 0;
    }
    if (!t->sink->write(data, bytes)) {
        t->write_failed = true;
        return 0;
    }
    t->written += static_cast<long long>(bytes);
    set_done(*t);
    return bytes;
}

// A nonzero return aborts the request, so a stop also takes effect while connecting or stalled,
// when no body bytes arrive.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return stopped(*static_cast<Transfer*>(user)->control) ? 1 : 0;
}

// Fetches `url` into `sink` under the host rule, the cap and the stop flag,
// with the control's retries.
FetchResult transfer(const std::string& url, const FetchControl& control, Sink& sink) {
    jx::site::detail::ensure_curl_global();
    // One Transfer lives across attempts and hops, so written and the sink's bytes carry over for
    // resuming; per-request flags are reset at each hop.
    Transfer t;
    t.sink = &sink;
    t.control = &control;
    // Attempt 0 plus control.retries more: retries 2 allows three attempts.
    for (int attempt = 0;; ++attempt) {
        std::string current = url;
        CURLcode rc = CURLE_OK;
        long code = 0;
        for (int redirects = 0;; ++redirects) {
            // Every address is checked before it is asked for.
            if (!on_site_host(current, control.site_base)) return FetchResult::Refused;
            std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
            if (!curl) return FetchResult::Failed;
            CURL* h = curl.get();
            t.curl = h;
            t.began = t.keep_body = t.wrong_range = false;
            t.expected = -1;
            // Decides the allowed protocols and whether a redirect may leave https.
            const bool secure = lower(current.substr(0, 8)) == "https://";
            curl_easy_setopt(h, CURLOPT_URL, current.c_str());
            jx::site::detail::restrict_protocols(h, secure);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are checked here, one by one
            // Clamped to at least 1 so a zero or negative setting never reaches libcurl.
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(control.connect_timeout_ms, 1L));
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
            // Milliseconds become whole seconds: 60000 gives 60, anything under 2000 gives 1; with
            // a speed limit of 1 byte a second, that long below it aborts the attempt.
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, std::max(control.stall_timeout_ms / 1000, 1L));
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(h, CURLOPT_USERAGENT, jx::site::kDefaultUserAgent);
            // An empty proxy string makes libcurl connect directly, ignoring proxy environment
            // variables.
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
            // "N-" asks for byte N to the end; it is set only when bytes are held, so the first
            // request is a plain GET.
            const std::string range = std::to_string(t.written) + "-";
            if (t.written > 0) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
            rc = curl_easy_perform(h);
            code = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
            // An answer without a body never reaches on_write, so it is judged here; its flags,
            // not the return value, carry the outcome.
            if (rc == CURLE_OK && !t.began) begin_answer(t);  // an answer without a body
            // Only a completed 3xx answer continues the redirect loop.
            if (rc != CURLE_OK || code < 300 || code >= 400) break;
            char* location = nullptr;
            curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
            // At most ten redirects are followed; an eleventh fails the fetch.
            if (!location || redirects >= 10) return FetchResult::Failed;
            const std::string next = location;
            // Leaving https is refused; the new host is checked at the top of the next hop.
            if (secure && lower(next.substr(0, 8)) != "https://") return FetchResult::Refused;
            current = next;
        }
        if (t.too_large) return FetchResult::TooLarge;
        if (stopped(control)) return FetchResult::Stopped;
        if (t.write_failed) return FetchResult::Failed;
        if (rc == CURLE_OK) {
            // An error status from the server ends the fetch without a retry.
            if (code != 200 && code != 206) return FetchResult::Failed;  // the server's answer: no retry
            // A kept body short of expected, e.g. 6000 of 10000, falls through to a retry that
            // asks for 6000-.
            if (t.keep_body && (t.expected < 0 || t.written == t.expected)) return FetchResult::Ok;
        }
        if (t.wrong_range) {
            // Ask for the whole file next time.
            if (!sink.restart()) return FetchResult::Failed;
            t.written = 0;
            set_done(t);
        }
        if (attempt >= control.retries) return FetchResult::Failed;
        // The wait is clamped at zero and the stop is checked again after it.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(control.retry_wait_ms, 0L)));
        if (stopped(control)) return FetchResult::Stopped;
    }
}

}  // namespace

// Reads in 256 KiB blocks, repeats reads interrupted by EINTR and gives nullopt on any other read
// error.
std::optional<ArchiveDigest> digest_file(const std::filesystem::path& file) {
    if (!sodium_ready()) return std::nullopt;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(256 * 1024);
    ArchiveDigest d;
    for (;;) {
        const ssize_t r = ::read(fd, buffer.data(), buffer.size());
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(r));
        d.size += r;
    }
    ::close(fd);
    crypto_hash_sha256_final(&state, d.sha256.data());
    return d;
}

// Checks run in a fixed order and the first failure names the result: key, signature form,
// signature, release, then archive.
CheckResult verify_archive(const ArchiveDigest& archive, std::string_view signature_file,
                           std::string_view public_key_hex, std::string_view newest_version,
                           std::string_view current_version) {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
    if (!sodium_ready() || !parse_public_key(public_key_hex, key)) return CheckResult::BadKey;
    const auto sig = jx::update::parse_update_signature(signature_file);
    if (!sig) return CheckResult::NoSignature;
    // The message is rebuilt from the parsed fields, so the signature binds version, size and
    // digest together.
    const std::string message = jx::update::signed_message(sig->version, sig->size, sig->sha256);
    if (crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                    message.size(), key.data()) != 0)
        return CheckResult::Mismatch;
    // A good signature of another release (an older one above all) is no
    // licence to install it as this one.
    if (sig->version != newest_version || !jx::update::is_newer_version(sig->version, current_version))
        return CheckResult::WrongRelease;
    if (sig->size != archive.size || sig->sha256 != archive.sha256) return CheckResult::WrongArchive;
    return CheckResult::Ok;
}

bool on_site_host(const std::string& url, const std::string& site_base) {
    return jx::site::on_site_or_listed(url, site_base);
}

// The host is checked before the file is created, so a refused address leaves no file; the default
// result Failed covers a sodium or open failure.
ArchiveFetch fetch_archive(const std::string& url, const std::filesystem::path& file, const FetchControl& control) {
    ArchiveFetch out;
    if (!on_site_host(url, control.site_base)) {
        out.result = FetchResult::Refused;
        return out;
    }
    if (!sodium_ready()) return out;
    HashedFile sink(file);
    if (!sink.is_open()) return out;
    out.result = transfer(url, control, sink);
    // A close error turns Ok into Failed, and the digest is taken only on Ok.
    if (!sink.close() && out.result == FetchResult::Ok) out.result = FetchResult::Failed;
    if (out.result == FetchResult::Ok) out.digest = sink.digest();
    return out;
}

std::string signature_url(const std::string& archive_url) { return archive_url + site_paths::kSignatureSuffix; }

// Other settings keep FetchControl's defaults, two retries included; the text is returned only
// when the transfer ends Ok.
std::string fetch_signature(const std::string& archive_url, const std::string& site_base,
                            const std::atomic<bool>* stop) {
    FetchControl control;
    control.site_base = site_base;
    control.max_bytes = static_cast<long long>(jx::update::kMaxSignatureFileBytes);
    control.stop = stop;
    TextSink sink;
    if (transfer(signature_url(archive_url), control, sink) != FetchResult::Ok) return {};
    return sink.text;
}

}  // namespace jx::updater
