// Measures a large download through the box's download manager (its task
// settings: one connection, 20,400-byte transfer blocks, a 4,096-byte file
// buffer) with the bottom strip's 500 ms progress display running, against
// `curl -s -o` of the same file, both from the demo site on loopback in the
// same run. The strip is the box's own (offscreen widgets, its Qt timer on
// the event loop), so the CPU figures are those of a box process while a
// download runs.
//
// Each run makes three downloads side by side: the manager with the progress
// display, the same download with the display timer off, and curl. Printed:
//   - the times and the ratio (ours / curl; the goal is 0.9× curl's speed);
//   - CPU of the process (utime + stime of every thread, getrusage) during
//     the download as % of one core, with the display and without it, next
//     to curl's own CPU;
//   - the timer's share: the CPU of the GUI thread (where the timer, the
//     label and the bar run) with the display minus without it, as % of one
//     core and per tick.
// A loopback download ends within a tick or two, so the same pair (display on
// and off) is also run once with the site sending at a player's pace, the
// download lasting about --slow-seconds (0 leaves it out).
// Run by hand:
//   build/bin/bench_downloads [--mb 60] [--runs 3] [--slow-seconds 10]
// A plain file of the site (not a package) is capped at the effect archive's
// 64 MiB, as the box downloads it: the file stays below that.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "box/downloads/download_manager.h"
#include "box/downloads/download_strip.h"
#include "tests/site/demosite_process.h"
#include "bench/support/bench_support.h"

namespace fs = std::filesystem;
using Clock = jxbench::Clock;
using namespace jxbench;
using jx::box::downloads::DownloadManager;

namespace {

// What one download cost.
struct Sample {
    double wall = 0;
    double cpu = 0;      // the process (or curl)
    double gui_cpu = 0;  // the GUI thread
    int ticks = 0;       // of the progress timer
};

// The offscreen platform's note about window hints, once per window change.
void quiet_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (text.contains(QStringLiteral("propagateSizeHints"))) return;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (type == QtFatalMsg) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    long long mb = 60;
    int runs = 3;
    long long slow_seconds = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--mb") mb = std::max(1LL, std::atoll(argv[i + 1]));
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--slow-seconds") slow_seconds = std::max(0LL, std::atoll(argv[i + 1]));
    }
    if (!std::getenv("JX_BIN_DIR")) {
        const auto self = fs::read_symlink("/proc/self/exe").parent_path();
        ::setenv("JX_BIN_DIR", self.c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string tmpl = (fs::temp_directory_path() / "bench-downloads-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path work = tmpl;
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 0);
    fs::create_directories(work / "root");
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(work / "JXW");
    qInstallMessageHandler(quiet_messages);
    QApplication app(argc, argv);

    std::printf("Writing a %lld MB file to serve...\n", mb);
    if (!jxbench::write_noise_file(work / "root" / "big.bin", mb, 11)) return 1;
    jxtest::DemoSiteProcess site({"--root", (work / "root").string()});
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    // The manager downloads from the box's own site only.
    site.export_site_base();
    const std::string big = site.url("/big.bin");
    const auto expected = static_cast<long long>(fs::file_size(work / "root" / "big.bin"));

    jx::box::game::GameState game;
    game.set_game_folder(work);
    game.set_download_folder(work / "JXW");
    DownloadManager manager(game, {});

    // The bottom strip's controls, shown, with the box's strip on them.
    QWidget window;
    window.resize(878, 60);
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel(&window);
    label->setObjectName(QStringLiteral("标签_进度"));
    auto* bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("进度条_进度"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), &window);
    cancel->setObjectName(QStringLiteral("按钮_取消下载"));
    auto* pure = new QCheckBox(QStringLiteral("纯净端"), &window);
    pure->setObjectName(QStringLiteral("选择框_纯净端"));
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(bar), static_cast<QWidget*>(cancel),
                       static_cast<QWidget*>(pure)})
        layout->addWidget(w);
    jx::box::downloads::DownloadStrip strip(&window, {label, bar, cancel, pure}, manager);
    window.show();
    int ticks = 0;
    QObject::connect(strip.timer(), &QTimer::timeout, [&ticks] { ++ticks; });

    // The end of a download quits the event loop that waits for it.
    QEventLoop loop;
    manager.set_completion_callback([&loop](const jx::box::downloads::DownloadOutcome&) {
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    // One download through the manager; the timer runs as the strip runs it
    // for a plug-in download, or stays off.
    auto download = [&](bool display, Sample& s) {
        fs::remove(work / "JXW" / "big.bin");
        app.processEvents();
        const double cpu0 = cpu_seconds(RUSAGE_SELF), gui0 = thread_cpu_seconds();
        const int ticks0 = ticks;
        const auto t0 = Clock::now();
        if (display) strip.timer()->start();
        if (!manager.start_download(big, work / "JXW" / "big.bin", false)) return false;
        loop.exec();
        s.wall = seconds_since(t0);
        s.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
        s.gui_cpu = thread_cpu_seconds() - gui0;
        s.ticks = ticks - ticks0;
        manager.wait_idle();
        if (!manager.succeeded() || static_cast<long long>(fs::file_size(work / "JXW" / "big.bin")) != expected)
            return false;
        if (display) {
            // The next tick shows the end and stops the timer.
            const auto until = Clock::now() + std::chrono::seconds(2);
            while (strip.timer()->isActive() && Clock::now() < until) app.processEvents(QEventLoop::WaitForMoreEvents, 50);
            app.processEvents();
            if (strip.timer()->isActive() || bar->value() != 100) return false;
        }
        strip.timer()->stop();
        return true;
    };

    std::vector<Sample> shown, silent, curl;
    for (int r = 0; r < runs; ++r) {
        Sample a, b, c;
        if (!download(true, a)) {
            std::fprintf(stderr, "the manager's download (with the progress display) failed\n");
            return 1;
        }
        if (!download(false, b)) {
            std::fprintf(stderr, "the manager's download (display timer off) failed\n");
            return 1;
        }
        fs::remove(work / "curl.bin");
        const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
        const auto t0 = Clock::now();
        if (!run({"curl", "-s", "-o", (work / "curl.bin").string(), big})) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        c.wall = seconds_since(t0);
        c.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
        shown.push_back(a);
        silent.push_back(b);
        curl.push_back(c);
    }
    auto med = [](const std::vector<Sample>& v, double Sample::*field) {
        std::vector<double> x;
        for (const Sample& s : v) x.push_back(s.*field);
        return median(x);
    };
    // CPU as % of one core over each download's own time.
    auto share = [](const std::vector<Sample>& v, double Sample::*field) {
        std::vector<double> x;
        for (const Sample& s : v) x.push_back(100.0 * (s.*field) / s.wall);
        return median(x);
    };
    // The timer's own cost: the GUI thread with the display minus without it,
    // as % of one core and per tick.
    auto timer_cost = [&](const std::vector<Sample>& on, const std::vector<Sample>& off, double* per_tick_us) {
        std::vector<double> pct, tick;
        for (size_t r = 0; r < on.size(); ++r) {
            const double extra = on[r].gui_cpu / on[r].wall - off[r].gui_cpu / off[r].wall;  // core share
            pct.push_back(100.0 * extra);
            if (on[r].ticks > 0) tick.push_back(extra * on[r].wall / on[r].ticks * 1e6);
        }
        *per_tick_us = tick.empty() ? -1 : median(tick);
        return median(pct);
    };
    const double a = med(shown, &Sample::wall), b = med(curl, &Sample::wall);
    std::printf("%lld MB download, median of %d: download manager with the progress display %.3f s (%d ticks), "
                "curl -o %.3f s, ratio %.2f (%.2fx curl's speed); display timer off %.3f s\n",
                mb, runs, a, shown[0].ticks, b, a / b, b / a, med(silent, &Sample::wall));
    double tick_us = 0;
    const double timer_pct = timer_cost(shown, silent, &tick_us);
    std::printf("  CPU during it (%% of one core): box process %.1f%% with the 500 ms display, %.1f%% with the timer "
                "off; curl -o %.1f%%. GUI thread %.2f%% / %.2f%%: the timer costs %.2f%% of one core",
                share(shown, &Sample::cpu), share(silent, &Sample::cpu), share(curl, &Sample::cpu),
                share(shown, &Sample::gui_cpu), share(silent, &Sample::gui_cpu), timer_pct);
    if (tick_us >= 0) std::printf(" (%.0f us a tick)\n", tick_us);
    else std::printf(" (its start and stop: the download ended before the first tick)\n");

    // A download as long as one over a player's line: the site sends at a
    // rate that makes it last about --slow-seconds, so the timer ticks often
    // enough to be seen against the transfer's own CPU.
    if (slow_seconds > 0) {
        const long long bps = std::max(1LL, expected / slow_seconds);
        if (site.control("throttle?bps=" + std::to_string(bps)) != "ok") {
            std::fprintf(stderr, "the demo site did not take the throttle\n");
            return 1;
        }
        Sample on, off;
        if (!download(true, on) || !download(false, off)) {
            std::fprintf(stderr, "the throttled download failed\n");
            return 1;
        }
        site.control("throttle?bps=0");
        const double pct = timer_cost({on}, {off}, &tick_us);
        std::printf("%lld MB at %.1f MB/s: %.1f s with the display (%d ticks), %.1f s with the timer off. CPU (%% of one "
                    "core): box process %.2f%% / %.2f%%; GUI thread %.3f%% / %.3f%%: the timer costs %.3f%% of one core "
                    "(%.0f us a tick)\n",
                    mb, static_cast<double>(bps) / 1e6, on.wall, on.ticks, off.wall, 100.0 * on.cpu / on.wall,
                    100.0 * off.cpu / off.wall, 100.0 * on.gui_cpu / on.wall, 100.0 * off.gui_cpu / off.wall, pct,
                    tick_us);
    }
    char loadavg[64] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(loadavg, sizeof loadavg, f)) loadavg[0] = 0;
        std::fclose(f);
    }
    std::printf("load average: %s", loadavg);
    manager.set_completion_callback({});
    fs::remove_all(work);
    return 0;
}
