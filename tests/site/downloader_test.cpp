// FileDownloader and remote_file_size against the demo site.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "site/file_downloader.h"
#include "site/http_client.h"
#include "tests/site/http_test_server.h"
#include "tests/site/site_env.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

// All tests share one site; the Downloader fixture checks it is running and resets it before each
// test.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

// Records the notifications of one download.
struct Recorder {
    // Guards sizes and ends, which the callbacks fill from the downloader's thread while the test
    // thread reads them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<long long> sizes;
    std::vector<bool> ends;

    // The callbacks capture this, so the Recorder has to outlive the download; each end
    // notification also wakes wait_end.
    FileDownloader::Callbacks callbacks() {
        FileDownloader::Callbacks cb;
        cb.on_size = [this](long long total) {
            std::lock_guard lock(m);
            sizes.push_back(total);
        };
        cb.on_finished = [this](bool ok) {
            std::lock_guard lock(m);
            ends.push_back(ok);
            cv.notify_all();
        };
        return cb;
    }
    // True once any end is recorded, false if the limit passes first; the predicate also catches
    // an end that came before the wait began.
    bool wait_end(std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, limit, [this] { return !ends.empty(); });
    }
};

class Downloader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site().started()) << site().error();
        ASSERT_EQ(site().control("reset"), "ok");
    }
    // A fresh temporary folder for each test's download targets.
    jxtest::TempDir dir;
};

}  // namespace

TEST_F(Downloader, FetchesTheWholeFileAndTellsSizeAndEndOnce) {
    const std::string url = site().url("/wothome/data/Effect.dat");
    const std::string expected = http_request(url);
    ASSERT_GT(expected.size(), 1000u);
    // The target starts with old content, so an equal file afterwards shows it was replaced, not
    // appended to.
    jxtest::write_bytes(dir / "Effect.dat", "old content to be replaced, longer than nothing at all");

    FileDownloader d;
    Recorder rec;
    ASSERT_TRUE(d.start(url, dir / "Effect.dat", rec.callbacks()));
    // After wait() the thread is done: the size came once with the full length, and bytes_done and
    // total both equal it.
    d.wait();
    ASSERT_TRUE(rec.wait_end());
    EXPECT_EQ(rec.ends, std::vector<bool>{true});
    EXPECT_EQ(rec.sizes, std::vector<long long>{static_cast<long long>(expected.size())});
    EXPECT_EQ(d.bytes_done(), static_cast<long long>(expected.size()));
    EXPECT_EQ(d.total(), static_cast<long long>(expected.size()));
    EXPECT_FALSE(d.running());
    EXPECT_EQ(jxtest::read_bytes(dir / "Effect.dat"), expected);
}

TEST_F(Downloader, FollowsTheSitesRedirectToThePackage) {
    FileDownloader d;
    Recorder rec;
    // download.php?aid=2 redirects, and the saved file has to equal the package at the redirect's
    // target.
    ASSERT_TRUE(d.start(site().url("/plus/download.php?aid=2"), dir / "a.jxw", rec.callbacks()));
    ASSERT_TRUE(rec.wait_end());
    EXPECT_EQ(rec.ends, std::vector<bool>{true});
    EXPECT_EQ(jxtest::read_bytes(dir / "a.jxw"), http_request(site().url("/uploads/allinone.jxw")));
}

TEST_F(Downloader, ErrorAnswersAndDeadSitesEndInFailure) {
    ASSERT_EQ(site().control("fail?path=/uploads/voice.wbp&status=500"), "ok");
    // A missing file, a forced 500 answer and a host under .invalid that cannot resolve; each is
    // accepted by start, ends once with false and never reports a size.
    for (const std::string url : {site().url("/uploads/none.jxw"), site().url("/uploads/voice.wbp"),
                                  std::string("http://nothing.invalid/a.jxw")}) {
        FileDownloader d;
        Recorder rec;
        ASSERT_TRUE(d.start(url, dir / "x.bin", rec.callbacks()));
        ASSERT_TRUE(rec.wait_end());
        EXPECT_EQ(rec.ends, std::vector<bool>{false}) << url;
        EXPECT_TRUE(rec.sizes.empty()) << url;
    }
}

TEST_F(Downloader, ABrokenTransferResumesWhereItStopped) {
    const std::string url = site().url("/wothome/data/Effect.dat");
    const std::string expected = http_request(url);
    // cut_after=700 breaks the transfer after 700 bytes; the download still ends once with
    // success, reports the size once, and the file joined across the break equals the whole.
    ASSERT_EQ(site().control("fail?path=/wothome/data/Effect.dat&cut_after=700"), "ok");
    FileDownloader d;
    Recorder rec;
    ASSERT_TRUE(d.start(url, dir / "Effect.dat", rec.callbacks()));
    ASSERT_TRUE(rec.wait_end());
    EXPECT_EQ(rec.ends, std::vector<bool>{true});
    EXPECT_EQ(rec.sizes, std::vector<long long>{static_cast<long long>(expected.size())});
    EXPECT_EQ(jxtest::read_bytes(dir / "Effect.dat"), expected);
}

TEST_F(Downloader, WholeOnlyWithTheAnnouncedLengthOrANormalEnd) {
    // Servers that do not resume: one answers a range request with the whole
    // file again (200), the other sends a body without a length, stops after
    // its last byte without ending the answer, and refuses a range past that
    // byte (416). The first download is whole; of the second nothing tells
    // that every byte came, so it fails instead of keeping what it has.
    std::string body(300000, '\0');
    // The pattern shifts every 251 bytes, so a block written at the wrong offset does not compare
    // equal.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    using Mode = jxtest::TinyHttpServer::Mode;
    const struct {
        const char* what;
        Mode mode;
        bool ok;
        const char* second_range;
    } cases[] = {
        {"a range request answered with 200 and the whole file", Mode::IgnoresRange, true, "bytes=100000-"},
        {"no length, stalls after its last byte", Mode::StallsAfterBody, false, "bytes=300000-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        jxtest::TinyHttpServer server(c.mode, body, 100000);
        ASSERT_GT(server.port(), 0);
        FileDownloader::Settings s;
        // Short timeouts and quick retries keep the stalling case short, while still leaving room
        // for the second request the test inspects.
        s.receive_timeout_ms = 1000;
        s.send_timeout_ms = 1000;
        s.retries = 2;
        s.retry_wait_ms = 50;
        FileDownloader d;
        Recorder rec;
        const auto file = dir / "archive.bin";
        ASSERT_TRUE(d.start("http://127.0.0.1:" + std::to_string(server.port()) + "/archive.bin", file,
                            rec.callbacks(), s));
        ASSERT_TRUE(rec.wait_end());
        // Waits for the thread itself, not just the end notification, before the server and
        // downloader of this round are destroyed.
        d.wait();
        EXPECT_EQ(rec.ends, std::vector<bool>{c.ok});
        const auto ranges = server.ranges();
        ASSERT_GE(ranges.size(), 2u);
        // The first request carries no Range header; the second asks from the offset given in
        // second_range.
        EXPECT_EQ(ranges[0], "");
        EXPECT_EQ(ranges[1], c.second_range);
        if (c.ok) {
            EXPECT_TRUE(jxtest::read_bytes(file) == body);  // 300,000 bytes: not printed
            EXPECT_EQ(d.bytes_done(), static_cast<long long>(body.size()));
            EXPECT_EQ(rec.sizes, std::vector<long long>{static_cast<long long>(body.size())});
        }
    }
}

TEST_F(Downloader, StopEndsARunningDownloadWithFailure) {
    // 2000 bytes per second keeps the transfer running long enough to stop it midway; the throttle
    // is set back to 0 at the end.
    ASSERT_EQ(site().control("throttle?bps=2000"), "ok");
    FileDownloader d;
    Recorder rec;
    ASSERT_TRUE(d.start(site().url("/wothome/data/Effect.dat"), dir / "slow.dat", rec.callbacks()));
    // Wait until bytes arrive, so the stop hits a transfer under way.
    for (int i = 0; i < 200 && d.bytes_done() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(d.bytes_done(), 0);
    EXPECT_TRUE(d.running());
    // A second start while one runs is refused.
    EXPECT_FALSE(d.start(site().url("/wot"), dir / "other.html", {}));
    // stop() makes the download end once with false, leaving bytes_done below total.
    d.stop();
    ASSERT_TRUE(rec.wait_end(std::chrono::seconds(10)));
    d.wait();
    EXPECT_EQ(rec.ends, std::vector<bool>{false});
    EXPECT_FALSE(d.running());
    EXPECT_LT(d.bytes_done(), d.total());
    site().control("throttle?bps=0");
}

TEST_F(Downloader, RefusesOtherSchemes) {
    FileDownloader d;
    // file and ftp URLs are refused at once by start and create no file.
    EXPECT_FALSE(d.start("file:///etc/passwd", dir / "p", {}));
    EXPECT_FALSE(d.start("ftp://127.0.0.1/x", dir / "p", {}));
    EXPECT_FALSE(std::filesystem::exists(dir / "p"));
}

TEST_F(Downloader, ATargetThatCannotBeWrittenFails) {
    FileDownloader d;
    Recorder rec;
    // start accepts the job; the folder that does not exist only shows later as a false end.
    ASSERT_TRUE(d.start(site().url("/wothome/data/Effect.dat"), dir / "no" / "such" / "folder" / "x", rec.callbacks()));
    ASSERT_TRUE(rec.wait_end());
    EXPECT_EQ(rec.ends, std::vector<bool>{false});
}

TEST_F(Downloader, TheEndNotificationMayStartTheNextDownload) {
    // As a batch of updates does: the next download starts from the end
    // notification of the previous one, on the downloader's own thread.
    FileDownloader d;
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> ends;
    FileDownloader::Callbacks second;
    second.on_finished = [&](bool ok) {
        std::lock_guard lock(m);
        ends.push_back(ok);
        cv.notify_all();
    };
    FileDownloader::Callbacks first;
    // The end callback runs on the downloader's thread; m is released before starting again, so
    // the test thread and the second callback are not held while start runs.
    first.on_finished = [&](bool ok) {
        {
            std::lock_guard lock(m);
            ends.push_back(ok);
        }
        // This start has to succeed even though it is called from the thread of the download that
        // just ended.
        EXPECT_TRUE(d.start(site().url("/uploads/voice.wbp"), dir / "voice.wbp", second));
    };
    ASSERT_TRUE(d.start(site().url("/uploads/allinone.jxw"), dir / "allinone.jxw", first));
    std::unique_lock lock(m);
    // Waits for both end notifications; wait() then joins whatever thread is left.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return ends.size() == 2; }));
    lock.unlock();
    d.wait();
    EXPECT_EQ(ends, (std::vector<bool>{true, true}));
    EXPECT_EQ(jxtest::read_bytes(dir / "voice.wbp"), http_request(site().url("/uploads/voice.wbp")));
}

TEST_F(Downloader, RemoteFileSize) {
    const std::string package = http_request(site().url("/uploads/allinone.jxw"));
    EXPECT_EQ(remote_file_size(site().url("/uploads/allinone.jxw")), static_cast<long long>(package.size()));
    EXPECT_EQ(remote_file_size(site().url("/update/JX_box_update.zip")),
              static_cast<long long>(http_request(site().url("/update/JX_box_update.zip")).size()));
    // -1 covers a missing file, a host that cannot resolve and a non-http scheme.
    EXPECT_EQ(remote_file_size(site().url("/uploads/none.jxw")), -1);
    EXPECT_EQ(remote_file_size("http://nothing.invalid/x"), -1);
    EXPECT_EQ(remote_file_size("file:///etc/passwd"), -1);
}

TEST_F(Downloader, MayBeDestroyedFromItsEndNotification) {
    // A target that cannot be opened ends the download at once, so the end
    // notification comes while start() has barely returned: the downloader
    // must already know its thread then. Many rounds make a late one likely.
    for (int round = 0; round < 200; ++round) {
        std::mutex m;
        std::condition_variable cv;
        bool ended = false;
        bool result = true;
        // Allocated on the heap so the end callback can delete it while the callback itself is
        // running.
        auto* d = new FileDownloader;
        FileDownloader::Callbacks cb;
        cb.on_finished = [&, d](bool ok) {
            delete d;  // joins nothing: the thread ends by itself
            std::lock_guard lock(m);
            ended = true;
            result = ok;
            cv.notify_all();
        };
        // The folder does not exist, so each round's download ends almost as soon as it starts.
        ASSERT_TRUE(d->start(site().url("/wothome/data/Effect.dat"), dir / "no" / "folder" / "x", std::move(cb)));
        std::unique_lock lock(m);
        // The round number in the message shows which round failed to end.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; })) << round;
        EXPECT_FALSE(result) << round;
    }
}
