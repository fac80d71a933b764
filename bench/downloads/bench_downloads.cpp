// Measures a large download through the box's download manager (its task
// settings: one connection, 20,400-byte transfer blocks, a 4,096-byte file
// buffer) with the 500 ms progress display running, against `curl -s -o` of
// the same file, both from the demo site on loopback in the same run. Prints
// the times and the ratio (ours / curl). Run by hand:
//   build/bin/bench_downloads [--mb 200] [--runs 3]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "box/downloads/download_manager.h"
#include "tests/site/demosite_process.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

bool run(const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    long long mb = 200;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--mb") mb = std::max(1LL, std::atoll(argv[i + 1]));
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!std::getenv("JX_BIN_DIR")) {
        const auto self = fs::read_symlink("/proc/self/exe").parent_path();
        ::setenv("JX_BIN_DIR", self.c_str(), 1);
    }
    std::string tmpl = (fs::temp_directory_path() / "bench-downloads-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path work = tmpl;
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    fs::create_directories(work / "root");
    fs::create_directories(work / "JXW");

    std::printf("Writing a %lld MB file to serve...\n", mb);
    {
        std::ofstream out(work / "root" / "big.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 rng(11);
        for (char& c : block) c = static_cast<char>(rng());
        for (long long i = 0; i < mb; ++i) {
            block[static_cast<size_t>(i) % block.size()] ^= 1;
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    jxtest::DemoSiteProcess site({"--root", (work / "root").string()});
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    const std::string big = site.url("/big.bin");
    const auto expected = static_cast<long long>(fs::file_size(work / "root" / "big.bin"));

    jx::box::game::GameState game;
    game.set_game_folder(work);
    game.set_download_folder(work / "JXW");
    jx::box::downloads::PluginTitle title;
    title.set("大文件");
    // The display does what the strip's functions do: keep the texts.
    std::string label;
    int bar = 0, ticks = 0;
    jx::box::downloads::ProgressDisplay display;
    display.set_label = [&](const std::string& t) { label = t; };
    display.set_bar = [&](int v) { bar = v; };
    jx::box::downloads::DownloadManager manager(game, title, {}, display);

    std::vector<double> ours, theirs;
    for (int r = 0; r < runs; ++r) {
        fs::remove(work / "JXW" / "big.bin");
        fs::remove(work / "curl.bin");
        auto t0 = Clock::now();
        if (!manager.start_download(big, work / "JXW" / "big.bin", false)) {
            std::fprintf(stderr, "the manager did not start\n");
            return 1;
        }
        // The 500 ms progress timer, as the window runs it.
        while (manager.busy()) {
            manager.progress_tick();
            ++ticks;
            for (int i = 0; i < 25 && manager.busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        manager.wait_idle();
        manager.progress_tick();
        ours.push_back(seconds_since(t0));
        if (!manager.succeeded() || static_cast<long long>(fs::file_size(work / "JXW" / "big.bin")) != expected ||
            bar != 100) {
            std::fprintf(stderr, "the manager's download failed\n");
            return 1;
        }
        t0 = Clock::now();
        if (!run({"curl", "-s", "-o", (work / "curl.bin").string(), big})) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        theirs.push_back(seconds_since(t0));
    }
    const double a = median(ours), b = median(theirs);
    std::printf("%lld MB download: download manager %.3f s (%d progress ticks), curl -o %.3f s, ratio %.2f\n", mb, a,
                ticks, b, a / b);
    fs::remove_all(work);
    return 0;
}
