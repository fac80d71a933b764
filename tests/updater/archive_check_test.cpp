// What an update archive passes before anything of it is unpacked: the
// address on the site's own host, the download under its cap, the signature
// that names this release together with these exact bytes. The run-level
// tests drive a whole UpdateRun against loopback servers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/ui/message_box.h"
#include "common/update/update_signature.h"
#include "tests/support/temp_dir.h"
#include "tests/updater/folder_snapshot.h"
#include "tests/updater/test_zip.h"
#include "updater/archive_check.h"
#include "updater/update_run.h"
#include "tests/support/child_process.h"


namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using jx::updater::ArchiveDigest;
using jx::updater::CheckResult;
using jx::updater::verify_archive;

struct KeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    KeyPair() { crypto_sign_keypair(pk.data(), sk.data()); }
    std::string hex() const { return jx::update::to_hex(pk.data(), pk.size()); }
    // The signature file for a release of `version` with this size and digest.
    std::string sign(const std::string& version, long long size, const std::array<std::uint8_t, 32>& sha) const {
        jx::update::UpdateSignature s;
        s.version = version;
        s.size = size;
        s.sha256 = sha;
        const std::string m = jx::update::signed_message(version, size, sha);
        crypto_sign_detached(s.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                             sk.data());
        return jx::update::format_update_signature(s);
    }
    std::string sign(const std::string& version, const std::string& archive) const {
        const auto d = digest_of(archive);
        return sign(version, d.size, d.sha256);
    }
    static ArchiveDigest digest_of(const std::string& bytes) {
        ArchiveDigest d;
        d.size = static_cast<long long>(bytes.size());
        crypto_hash_sha256(d.sha256.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return d;
    }
    // A bare detached signature of the bytes (no release named).
    std::string bare(const std::string& bytes) const {
        std::string sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk.data());
        return sig;
    }
};

class UpdaterArchiveCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    jxtest::TempDir dir;
};

TEST_F(UpdaterArchiveCheck, OnlyTheNewestReleaseSignedWithTheseExactBytesPasses) {
    const KeyPair release, other;
    const std::string bytes = std::string("PK\x03\x04", 4) + std::string(100000, 'x') + "end";
    const ArchiveDigest d = KeyPair::digest_of(bytes);
    std::string flipped = bytes;
    flipped[50000] ^= 0x01;
    const std::string good = release.sign("2.9.0.0", bytes);
    std::string relabelled = good;  // the version line changed after signing
    relabelled.replace(relabelled.find("2.9.0.0"), 7, "3.0.0.0");

    const struct {
        const char* what;
        std::string archive;
        std::string signature;
        const char* newest;   // what the box named
        const char* current;  // the box's own version
        CheckResult expected;
    } cases[] = {
        {"the signed release", bytes, good, "2.9.0.0", "2.8.9.3", CheckResult::Ok},
        {"one bit changed", flipped, good, "2.9.0.0", "2.8.9.3", CheckResult::WrongArchive},
        {"truncated", bytes.substr(0, bytes.size() - 1), good, "2.9.0.0", "2.8.9.3", CheckResult::WrongArchive},
        {"one byte appended", bytes + "y", good, "2.9.0.0", "2.8.9.3", CheckResult::WrongArchive},
        {"signed size off by one", bytes, release.sign("2.9.0.0", d.size + 1, d.sha256), "2.9.0.0", "2.8.9.3",
         CheckResult::WrongArchive},
        {"signed digest of another archive", bytes, release.sign("2.9.0.0", d.size, KeyPair::digest_of(flipped).sha256),
         "2.9.0.0", "2.8.9.3", CheckResult::WrongArchive},
        {"an older release replayed as the newest", bytes, release.sign("2.8.0.0", bytes), "2.9.0.0", "2.8.9.3",
         CheckResult::WrongRelease},
        {"the older release the box was told of", bytes, release.sign("2.8.0.0", bytes), "2.8.0.0", "2.8.9.3",
         CheckResult::WrongRelease},
        {"the box's own release again", bytes, release.sign("2.8.9.3", bytes), "2.8.9.3", "2.8.9.3",
         CheckResult::WrongRelease},
        {"signed for another newer release", bytes, release.sign("3.0.0.0", bytes), "2.9.0.0", "2.8.9.3",
         CheckResult::WrongRelease},
        {"the same number written otherwise", bytes, release.sign("2.9", bytes), "2.9.0.0", "2.8.9.3",
         CheckResult::WrongRelease},
        {"a current version that is no version", bytes, good, "2.9.0.0", "", CheckResult::WrongRelease},
        {"the version line changed after signing", bytes, relabelled, "3.0.0.0", "2.8.9.3", CheckResult::Mismatch},
        {"signed by another key", bytes, other.sign("2.9.0.0", bytes), "2.9.0.0", "2.8.9.3", CheckResult::Mismatch},
        {"a bare signature of the bytes", bytes, release.bare(bytes), "2.9.0.0", "2.8.9.3", CheckResult::NoSignature},
        {"no signature", bytes, "", "2.9.0.0", "2.8.9.3", CheckResult::NoSignature},
        {"an error page instead of the signature", bytes, "<html>404</html>", "2.9.0.0", "2.8.9.3",
         CheckResult::NoSignature},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_archive(KeyPair::digest_of(c.archive), c.signature, release.hex(), c.newest, c.current),
                  c.expected)
            << c.what;
    }
}

TEST_F(UpdaterArchiveCheck, AMalformedKeySettingFailsTheCheck) {
    const KeyPair release;
    const std::string bytes = "archive";
    const std::string sig = release.sign("2.9.0.0", bytes);
    const std::string hex = release.hex();
    for (const std::string& key : {std::string(), hex.substr(0, 63), hex + "0", hex.substr(0, 62) + "zz",
                                   hex.substr(0, 32), " " + hex.substr(1)})
        EXPECT_EQ(verify_archive(KeyPair::digest_of(bytes), sig, key, "2.9.0.0", "2.8.9.3"), CheckResult::BadKey)
            << key;
    // Upper-case hex is the same key.
    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(verify_archive(KeyPair::digest_of(bytes), sig, upper, "2.9.0.0", "2.8.9.3"), CheckResult::Ok);
}

TEST_F(UpdaterArchiveCheck, TheDigestOfAFileIsStreamed) {
    const std::string bytes(3 * 1024 * 1024 + 17, 'q');
    jxtest::write_bytes(dir / "a.zip", bytes);
    const auto d = jx::updater::digest_file(dir / "a.zip");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, KeyPair::digest_of(bytes));
    EXPECT_FALSE(jx::updater::digest_file(dir / "missing.zip").has_value());
}

TEST_F(UpdaterArchiveCheck, OnlyAddressesOnTheSitesOwnHost) {
    const struct {
        const char* site;
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080/update/JX_box_update.zip", true},
        {"http://127.0.0.1:18080/", "HTTP://127.0.0.1:18080/update/a.zip", true},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18081/update/a.zip", false},  // another port
        {"http://127.0.0.1:18080", "http://localhost:18080/update/a.zip", false},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080@evil.example/a.zip", false},
        {"http://127.0.0.1:18080", "http://evil.example/a.zip?http://127.0.0.1:18080/", false},
        {"http://127.0.0.1:18080", "file:///etc/passwd", false},
        {"http://127.0.0.1:18080", "ftp://127.0.0.1:18080/a.zip", false},
        {"http://127.0.0.1:18080", "", false},
        {"http://127.0.0.1:18080", "update/a.zip", false},
        {"https://site.example", "https://site.example/u/a.zip", true},
        {"https://site.example", "https://SITE.example:443/u/a.zip", true},
        {"https://site.example", "http://site.example/u/a.zip", false},  // an https site is never left for http
        {"https://site.example", "https://cdn.site.example/u/a.zip", false},
        {"https://site.example", "https://site.example.evil/u/a.zip", false},
        {"http://site.example", "https://site.example/u/a.zip", true},
        {"http://site.example", "http://site.example:80/u/a.zip", true},
        {"http://site.example", "https://site.example:8443/u/a.zip", false},
        {"", "http://site.example/u/a.zip", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jx::updater::on_site_host(c.url, c.site), c.allowed) << c.site << " | " << c.url;
}

// ---- whole runs against loopback servers -----------------------------------

// A loopback server that logs every request and answers from a table; a
// chunked answer carries no length.
class LogServer {
public:
    LogServer() {
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            log_.push_back(req.method + " " + req.path);
            auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return httplib::Server::HandlerResponse::Handled;
            }
            res.status = 200;
            auto body = std::make_shared<std::string>(it->second.body);
            if (it->second.chunked) {
                res.set_chunked_content_provider("application/octet-stream",
                                                 [body](size_t offset, httplib::DataSink& sink) {
                                                     if (offset >= body->size()) {
                                                         sink.done();
                                                         return true;
                                                     }
                                                     const size_t n = std::min<size_t>(4096, body->size() - offset);
                                                     return sink.write(body->data() + offset, n);
                                                 });
            } else {
                res.set_content(*body, "application/octet-stream");
            }
            return httplib::Server::HandlerResponse::Handled;
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~LogServer() {
        server_.stop();
        thread_.join();
    }
    void route(const std::string& path, std::string body, bool chunked = false) {
        std::lock_guard lock(mutex_);
        routes_[path] = {std::move(body), chunked};
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    struct Route {
        std::string body;
        bool chunked = false;
    };
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> log_;
};

// What the run showed: the last text of each control, pages opened.
class RecordingView : public jx::updater::UpdateView {
public:
    void apply_outline() override {}
    void set_text(const char* control, const std::string& text) override {
        std::lock_guard lock(mutex_);
        texts_[control] = text;
    }
    void set_progress(int) override {}
    void set_progress_display(bool) override {}
    void open_download_page() override { ++pages_; }
    void run_ended() override { ended_ = true; }
    void reset() {
        std::lock_guard lock(mutex_);
        texts_.clear();
        pages_ = 0;
        ended_ = false;
    }

    std::string text(const char* control) const {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(control);
        return it == texts_.end() ? std::string() : it->second;
    }
    int pages() const { return pages_; }
    bool ended() const { return ended_; }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> texts_;
    std::atomic<int> pages_{0};
    std::atomic<bool> ended_{false};
};

// A stand-in for a running box: a copy of sleep under a name of this test
// alone, so that ending "the box" touches nothing else on the machine.
class StandInBox {
public:
    StandInBox(const fs::path& folder, const std::string& name) {
        fs::create_directories(folder);
        fs::copy_file("/bin/sleep", folder / name, fs::copy_options::overwrite_existing);
        child_.start(folder / name, {"600"});
    }
    bool running() { return child_.running(); }

private:
    jxtest::ChildProcess child_;
};

class UpdaterRunCheck : public UpdaterArchiveCheck {
protected:
    void SetUp() override {
        UpdaterArchiveCheck::SetUp();
        jx::set_message_boxes(&boxes);
        fs::create_directories(program);
        box = "jxstandin-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        jxtest::write_bytes(program / "version.txt", "2.8.9.3");
        jxtest::write_bytes(program / box, "#!/bin/sh\necho old >> \"$(dirname \"$0\")/box-ran.txt\"\n");
        fs::permissions(program / box, fs::perms(0755));
        ASSERT_TRUE(jxtest::write_test_zip(
            dir / "release.zip",
            {{"version.txt", "2.9.0.0", 0644},
             {box, "#!/bin/sh\necho new >> \"$(dirname \"$0\")/box-ran.txt\"\n", 0755}}));
        archive = jxtest::read_bytes(dir / "release.zip");
        site.route("/update/a.zip", archive);
    }
    void TearDown() override { jx::set_message_boxes(nullptr); }

    jx::updater::Outcome run(const std::string& url, long long cap = 0, const std::string& newest = "2.9.0.0") {
        jx::updater::RunOptions options;
        options.program_folder = program;
        options.public_key_hex = release.hex();
        options.site_base = site.base();
        options.max_archive_bytes = cap;
        options.pause_after_end_ms = options.pause_after_rename_ms = options.pause_after_cleanup_ms = 0;
        jx::updater::UpdateRun r({"2.8.9.3", newest, "说明", "Tarvel坦克世界盒子", box, url}, view, options);
        r.start();
        while (!view.ended()) std::this_thread::sleep_for(5ms);
        bytes_done = r.bytes_done();
        return r.outcome();
    }

    // The player was told that the update failed, and nothing else happened.
    void expect_refused() {
        const auto shown = boxes.shown();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, 64);
        EXPECT_EQ(shown[0].text, "获取更新文件失败！请手动下载！");
        EXPECT_EQ(shown[0].title, "更新失败");
        EXPECT_EQ(view.text(jx::updater::control::kStatus), "下载状态：获取失败");
        EXPECT_EQ(view.pages(), 1);
        std::this_thread::sleep_for(200ms);  // a box started by mistake would have written by now
        EXPECT_EQ(jxtest::folder_snapshot(program), before);
    }

    static inline std::atomic<int> counter{0};
    KeyPair release;
    fs::path program = dir / "program";
    std::string box;
    std::string archive;
    LogServer site;
    RecordingView view;
    jx::ScriptedMessageBoxes boxes;
    std::map<std::string, std::string> before;
    long long bytes_done = 0;
};

TEST_F(UpdaterRunCheck, AValidlySignedOlderReleaseIsNotInstalledAsNew) {
    // The site's older release, signed properly in its day, served again as
    // the newest one.
    site.route("/update/a.zip.sig", release.sign("2.8.0.0", archive));
    before = jxtest::folder_snapshot(program);
    StandInBox running(dir / "elsewhere", box);
    ASSERT_TRUE(running.running());
    EXPECT_EQ(run(site.base() + "/update/a.zip"), jx::updater::Outcome::CheckFailed);
    expect_refused();
    EXPECT_TRUE(running.running()) << "the box was ended for an archive that failed its check";
}

TEST_F(UpdaterRunCheck, ASignatureForAnotherVersionSizeOrDigestIsRefused) {
    const ArchiveDigest d = KeyPair::digest_of(archive);
    const struct {
        const char* what;
        std::string signature;
    } cases[] = {
        {"another version", release.sign("3.0.0.0", archive)},
        {"another size", release.sign("2.9.0.0", d.size - 1, d.sha256)},
        {"another digest", release.sign("2.9.0.0", d.size, KeyPair::digest_of(archive + "x").sha256)},
        {"a bare signature of the bytes", release.bare(archive)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        site.route("/update/a.zip.sig", c.signature);
        boxes.clear();
        view.reset();
        before = jxtest::folder_snapshot(program);
        EXPECT_EQ(run(site.base() + "/update/a.zip"), jx::updater::Outcome::CheckFailed);
        expect_refused();
    }
}

TEST_F(UpdaterRunCheck, TheSignedNewestReleaseIsInstalledAndTheBoxEndedOnlyThen) {
    site.route("/update/a.zip.sig", release.sign("2.9.0.0", archive));
    StandInBox running(dir / "elsewhere", box);
    ASSERT_TRUE(running.running());
    EXPECT_EQ(run(site.base() + "/update/a.zip"), jx::updater::Outcome::Updated);
    EXPECT_FALSE(running.running());
    EXPECT_EQ(jxtest::read_bytes(program / "version.txt"), "2.9.0.0");
    EXPECT_TRUE(boxes.shown().empty());
    for (int i = 0; i < 500 && jxtest::read_bytes(program / "box-ran.txt").empty(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(jxtest::read_bytes(program / "box-ran.txt"), "new\n");
}

TEST_F(UpdaterRunCheck, AnArchiveOnAnotherHostIsRefusedBeforeAnyRequest) {
    LogServer foreign;  // loopback too, but another port: another site
    foreign.route("/update/a.zip", archive);
    foreign.route("/update/a.zip.sig", release.sign("2.9.0.0", archive));
    before = jxtest::folder_snapshot(program);
    EXPECT_EQ(run(foreign.base() + "/update/a.zip"), jx::updater::Outcome::DownloadFailed);
    expect_refused();
    EXPECT_EQ(foreign.log(), std::vector<std::string>{});
    EXPECT_EQ(site.log(), std::vector<std::string>{});
}

TEST_F(UpdaterRunCheck, ADownloadPastTheCapStopsThere) {
    const std::string big(200000, 'z');
    site.route("/update/big.zip", big);                // announces its length
    site.route("/update/stream.zip", big, true);       // tells no length
    site.route("/update/big.zip.sig", release.sign("2.9.0.0", big));
    site.route("/update/stream.zip.sig", release.sign("2.9.0.0", big));
    for (const char* path : {"/update/big.zip", "/update/stream.zip"}) {
        SCOPED_TRACE(path);
        boxes.clear();
        view.reset();
        before = jxtest::folder_snapshot(program);
        EXPECT_EQ(run(site.base() + path, 50000), jx::updater::Outcome::DownloadFailed);
        EXPECT_LE(bytes_done, 50000);
        expect_refused();
    }
    // At the cap exactly it passes the download (and fails only its check,
    // for these bytes are no zip).
    boxes.clear();
    view.reset();
    EXPECT_EQ(run(site.base() + "/update/stream.zip", 200000), jx::updater::Outcome::InstallFailed);
}

}  // namespace
