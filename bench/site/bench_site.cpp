// Measures the box's site access against the curl command line, both talking
// to the demo site on loopback in the same run:
//   1. 1,000 sequential GETs of the small version document: http_request (one
//      handle and one connection per call, as the box makes them) against one
//      curl process fetching the same 1,000 URLs with "Connection: close", so
//      that it too opens a connection per request and only saves the process
//      start per request.
//   2. A large download: FileDownloader against `curl -s -o`.
// Prints the times and the ratios (ours / curl). Run by hand:
//   build/bin/bench_site [--requests 1000] [--mb 200] [--runs 3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "site/cookie_store.h"
#include "site/file_downloader.h"
#include "site/http_client.h"
#include "tests/site/demosite_process.h"
#include "bench/support/bench_support.h"

namespace fs = std::filesystem;
using Clock = jxbench::Clock;
using namespace jxbench;

namespace {

}  // namespace

int main(int argc, char** argv) {
    int requests = 1000;
    long long mb = 200;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--requests") requests = std::atoi(argv[i + 1]);
        else if (a == "--mb") mb = std::atoll(argv[i + 1]);
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!std::getenv("JX_BIN_DIR")) {
        const auto self = fs::read_symlink("/proc/self/exe").parent_path();
        ::setenv("JX_BIN_DIR", self.c_str(), 1);
    }

    // A folder of our own for the large file, the downloads and the cookie store.
    std::string tmpl = (fs::temp_directory_path() / "bench-site-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path work = tmpl;
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    fs::create_directories(work / "root");

    std::printf("Writing a %lld MB file to serve...\n", mb);
    if (!jxbench::write_noise_file(work / "root" / "big.bin", mb, 7)) return 1;

    jxtest::DemoSiteProcess site({"--root", (work / "root").string()});
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    const std::string doc = site.url("/wothome/xml/version.xml");

    // ---- 1. small requests -------------------------------------------------
    {
        std::ofstream cfg(work / "curl.cfg");
        for (int i = 0; i < requests; ++i) cfg << "url = \"" << doc << "\"\noutput = \"/dev/null\"\n";
    }
    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        size_t bytes = 0;
        for (int i = 0; i < requests; ++i) bytes += jx::site::http_request(doc).size();
        ours.push_back(seconds_since(t0));
        if (bytes == 0) {
            std::fprintf(stderr, "http_request fetched nothing\n");
            return 1;
        }
        t0 = Clock::now();
        if (!run({"curl", "-s", "-H", "Connection: close", "-K", (work / "curl.cfg").string()})) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(t0));
    }
    const double small_ours = median(ours), small_curl = median(theirs);
    std::printf("%d GETs of the version document: http_request %.3f s, curl %.3f s, ratio %.2f\n", requests,
                small_ours, small_curl, small_ours / small_curl);

    // ---- 2. large download -------------------------------------------------
    const std::string big = site.url("/big.bin");
    const auto expected = static_cast<long long>(fs::file_size(work / "root" / "big.bin"));
    ours.clear();
    theirs.clear();
    for (int r = 0; r < runs; ++r) {
        fs::remove(work / "ours.bin");
        fs::remove(work / "curl.bin");
        auto t0 = Clock::now();
        jx::site::FileDownloader d;
        bool ok = false;
        jx::site::FileDownloader::Callbacks cb;
        cb.on_finished = [&](bool good) { ok = good; };
        d.start(big, work / "ours.bin", cb);
        d.wait();
        ours.push_back(seconds_since(t0));
        if (!ok || static_cast<long long>(fs::file_size(work / "ours.bin")) != expected) {
            std::fprintf(stderr, "FileDownloader failed\n");
            return 1;
        }
        t0 = Clock::now();
        if (!run({"curl", "-s", "-o", (work / "curl.bin").string(), big})) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(t0));
        if (!run({"cmp", "-s", (work / "ours.bin").string(), (work / "curl.bin").string()})) {
            std::fprintf(stderr, "the two downloads differ\n");
            return 1;
        }
    }
    const double dl_ours = median(ours), dl_curl = median(theirs);
    std::printf("%lld MB download: FileDownloader %.3f s (%.0f MB/s), curl -o %.3f s (%.0f MB/s), ratio %.2f "
                "(target <= 1.10)\n",
                mb, dl_ours, static_cast<double>(mb) / dl_ours, dl_curl, static_cast<double>(mb) / dl_curl,
                dl_ours / dl_curl);

    site.stop();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
