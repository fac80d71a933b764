// What the game watch costs while the box lives in the tray.
//
// Two real boxes run side by side for the same minute on one X server with a
// notification area, against the demo site, with 300 other processes on the
// machine (sleep), each box with a home and program folder of its own:
//   watch: the ordinary box; its start watch (时钟_坦克开始) scans the
//          processes once a second looking for the game;
//   off:   the same box, in which an event filter swallows the timer events of
//          the QTimer named "时钟_坦克开始" (found by its objectName), so the
//          watch never ticks. Nothing else differs.
// Each box starts on the home page and hides itself to the tray; after a
// settling time the CPU time (utime + stime from /proc/PID/stat) of each box
// process is taken over the same window.
// Run by hand:
//   build/bin/bench_game_watch [--seconds 60] [--others 300] [--settle 20]
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/settings/settings.h"
#include "bench/support/bench_support.h"
#include "tests/support/x_session.h"
#include "tests/site/demosite_process.h"

namespace fs = std::filesystem;

namespace {

// Swallows the timer events of one timer.
class SwallowTimer : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* e) override { return e->type() == QEvent::Timer; }
};

// In the child: the box with its own folders; `watch_off` silences the start
// watch. Never returns.
[[noreturn]] void run_child_box(const fs::path& root, const jxe2e::EnvOverrides& env, bool watch_off) {
    for (const auto& [k, v] : env) {
        if (v.empty()) unsetenv(k.c_str());
        else setenv(k.c_str(), v.c_str(), 1);
    }
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    setenv("JXBOX_PROGRAM_FOLDER", (root / "programs").c_str(), 1);
    setenv("JXBOX_MSGBOX_LOG", (root / "msgbox.log").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking --disable-component-update", 1);

    // A player who has set the game folder before: the box starts on the
    // home page without questions.
    const fs::path game = root / "game";
    jx::write_setting("worldoftanks", "server", "china");
    jx::write_setting("游戏", "游戏路径", game.string() + "/");
    jx::write_setting("其它设置", "autopopup", "true");
    jx::write_setting("自动更新", "插件更新", "假");

    jx::box::BoxRunOptions options;
    options.on_window_created = [watch_off](jx::box::MainWindow& w) {
        if (watch_off) {
            if (auto* t = w.findChild<QTimer*>(QString::fromUtf8("时钟_坦克开始"))) t->installEventFilter(new SwallowTimer(t));
            else std::fprintf(stderr, "bench: no timer 时钟_坦克开始\n");
        }
        // Into the tray once the start has settled.
        QTimer::singleShot(8000, &w, [&w] { w.hide_to_tray(); });
    };
    static char arg0[] = "JX_box";
    static char* argv[] = {arg0, nullptr};
    std::_Exit(jx::box::run_box_with(1, argv, std::move(options)));
}

long long arg_value(int argc, char** argv, const char* name, long long fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atoll(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = static_cast<int>(arg_value(argc, argv, "--seconds", 60));
    const int others = static_cast<int>(arg_value(argc, argv, "--others", 300));
    const int settle = static_cast<int>(arg_value(argc, argv, "--settle", 20));

    // The demo site is found beside this program.
    ::setenv("JX_BIN_DIR", fs::canonical("/proc/self/exe").parent_path().c_str(), 0);
    char tmpl[] = "/tmp/bench_game_watch-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;

    jxe2e::XSession x(base);
    if (!x.started()) {
        std::fprintf(stderr, "bench: %s\n", x.error().c_str());
        return 1;
    }
    if (!x.start_tray()) std::fprintf(stderr, "bench: no notification area (trayer); the boxes keep their windows\n");
    jxtest::DemoSiteProcess site;
    if (!site.started()) {
        std::fprintf(stderr, "bench: demo site: %s\n", site.error().c_str());
        return 1;
    }
    jxe2e::EnvOverrides env = x.env();
    env["JXBOX_SITE_BASE"] = site.base();
    const std::string marker = "JX_BENCH_GAME_WATCH=" + base.filename().string();
    env["JX_BENCH_GAME_WATCH"] = base.filename().string();

    // The other processes of a busy machine.
    std::vector<pid_t> sleepers;
    for (int i = 0; i < others; ++i) {
        pid_t p = fork();
        if (p == 0) {
            execlp("sleep", "sleep", "100000", static_cast<char*>(nullptr));
            _exit(127);
        }
        if (p > 0) sleepers.push_back(p);
    }

    struct Run {
        const char* name;
        bool off;
        pid_t pid = -1;
        long long t0 = 0, t1 = 0;
    };
    std::vector<Run> runs{{"watch", false}, {"off", true}};
    for (auto& r : runs) {
        const fs::path root = base / r.name;
        for (const char* d : {"home", "tmp", "programs", "game"}) fs::create_directories(root / d);
        std::ofstream(root / "game" / "WorldOfTanks.exe") << "MZ";
        std::ofstream(root / "game" / "WoTLauncher.exe") << "MZ";
        // The box refuses to start without its installer beside it.
        fs::copy_file(fs::path(std::getenv("JX_BIN_DIR")) / "JXWInstaller", root / "programs" / "JXWInstaller");
        r.pid = fork();
        if (r.pid == 0) run_child_box(root, env, r.off);
    }

    std::printf("bench_game_watch: %d other processes, settling %d s, measuring %d s\n", others, settle, seconds);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    for (auto& r : runs) r.t0 = jxe2e::cpu_ticks(r.pid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& r : runs) r.t1 = jxe2e::cpu_ticks(r.pid);

    const double tck = static_cast<double>(sysconf(_SC_CLK_TCK));
    bool ok = true;
    for (auto& r : runs) {
        if (r.t0 < 0 || r.t1 < 0) {
            std::printf("  %-6s box ended before the measure\n", r.name);
            ok = false;
        }
    }
    if (ok) {
        const double on = (runs[0].t1 - runs[0].t0) / tck, off = (runs[1].t1 - runs[1].t0) / tck;
        std::printf("  %-6s CPU %.2f s in %d s (%.2f%% of one core)\n", "watch", on, seconds, 100.0 * on / seconds);
        std::printf("  %-6s CPU %.2f s in %d s (%.2f%% of one core)\n", "off", off, seconds, 100.0 * off / seconds);
        std::printf("  ratio watch/off: %.2f\n", jxbench::ratio(on, off));
        std::printf("  the watch's added share of one core: %.2f%%\n", 100.0 * (on - off) / seconds);
    }

    for (auto& r : runs) {
        if (r.pid <= 0) continue;
        kill(r.pid, SIGTERM);
        jxe2e::wait_until([&] { return !jxe2e::child_running(r.pid); }, 5000);
        kill(r.pid, SIGKILL);
        waitpid(r.pid, nullptr, WNOHANG);
    }
    jxe2e::wait_until([&] { return jxe2e::processes_with_env(marker).empty(); }, 5000);
    for (const auto& p : jxe2e::processes_with_env(marker)) kill(p.pid, SIGKILL);
    for (pid_t p : sleepers) kill(p, SIGKILL);
    for (pid_t p : sleepers) waitpid(p, nullptr, 0);
    // The boxes' web engine helpers end with their box; what is left of the
    // folders goes.
    std::error_code ec;
    fs::remove_all(base, ec);
    return ok ? 0 : 1;
}
