// Start-up time and idle memory of the box against a bare web view window,
// both measured in the same run against the demo site on loopback:
//   box:  the real start of JX_box (single instance, cache clean-up,
//         self-update check, main window, start-up worker) up to the window's
//         first paint and up to "已就绪："; the home page is opened (by the
//         start-up or by a click: see --road below) and, once it has loaded
//         and the box has idled, the memory of the box with its web engine
//         processes is taken.
//   bare: a QWebEngineView window of the same size that loads the same help
//         page: its first paint, the page loaded, the same memory measure.
// Both run on a session bus, as on a desktop (the runs start one when there
// is none). Times count from the process's own start (exec), memory is the
// sum of the proportional set sizes (PSS) of the process and all its
// descendants.
// Run by hand:
//   build/bin/bench_shell_start [--runs 3] [--idle-ms 3000] [--road start|click]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineView>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "box/shell/box_app.h"
#include "box/shell/main_window.h"
#include "common/settings/settings.h"
#include "site/http_client.h"
#include "tests/site/demosite_process.h"
#include "bench/support/bench_support.h"

namespace fs = std::filesystem;
using jxbench::median;

namespace {

// Milliseconds since this process started (from /proc, so the loading of
// the libraries before main() counts too).
double ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(content.substr(content.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in clock ticks after boot
    const double start_s = std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::ifstream up("/proc/uptime");
    double uptime = 0;
    up >> uptime;
    return (uptime - start_s) * 1000.0;
}

// PSS (kB) of `pid` and every process below it.
long long tree_pss_kb(int pid) {
    std::map<int, std::vector<int>> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = content.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(content.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        children[ppid].push_back(std::stoi(name));
    }
    long long total = 0;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        const int p = todo.back();
        todo.pop_back();
        std::ifstream smaps("/proc/" + std::to_string(p) + "/smaps_rollup");
        std::string line;
        while (std::getline(smaps, line))
            if (line.rfind("Pss:", 0) == 0) total += std::atoll(line.c_str() + 4);
        for (int c : children[p]) todo.push_back(c);
    }
    return total;
}

// Notes the time of the first paint of any widget of a window (the window
// is on the screen).
class FirstPaint : public QObject {
public:
    double at = -1;
    void watch(QWidget* w) {
        window_ = w;
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint && at < 0 && o->isWidgetType() && static_cast<QWidget*>(o)->window() == window_) {
            at = ms_since_process_start();
            qApp->removeEventFilter(this);
        }
        return QObject::eventFilter(o, e);
    }

private:
    QWidget* window_ = nullptr;
};

// Answers each message box as a player does (its default button, once it is
// on the screen) and then calls back.
class AnswerMessages : public QObject {
public:
    explicit AnswerMessages(std::function<void()> answered) : answered_(std::move(answered)) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(o)) {
                QTimer::singleShot(0, box, [box, this] {
                    if (QPushButton* b = box->defaultButton()) b->click();
                    else box->accept();
                    answered_();
                });
            }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> answered_;
};

int idle_ms = 3000;

void report(double shown, double ready, double loaded, long long pss) {
    std::printf("RESULT %.1f %.1f %.1f %lld\n", shown, ready, loaded, pss);
    std::fflush(stdout);
}

// The box's road (--road). "start" (the default): the box has a game
// folder, as a player has on every start once it is set, and its start-up
// sequence opens the home page itself; the page counts as loaded at the home
// view's first finished load of that page. "click": no game folder, so the
// start-up shows the settings page and searches for the game; once "已就绪："
// is shown and the search's first message (that it found nothing where the
// launcher records the game) has been answered, the home page is opened as
// by a click on its button. A click before that message would be undone by
// the search, which shows the settings page again just before it: the page
// would load hidden, never drawn.
std::string road = "start";

int child_box(int argc, char** argv) {
    FirstPaint paint;
    double ready = -1, loaded = -1;
    bool search_answered = false, clicked = false;
    std::unique_ptr<AnswerMessages> answers;
    jx::box::BoxRunOptions options;
    options.on_window_created = [&](jx::box::MainWindow& window) {
        paint.watch(&window);
        jx::box::MainWindow* w = &window;
        // Once the page has loaded and the start-up has ended, the box rests,
        // then the measure is taken and the box ends (before the shutdown runs).
        auto settle = [&, w] {
            if (loaded < 0 || ready < 0) return;
            QTimer::singleShot(idle_ms, w, [&] {
                report(paint.at, ready, loaded, tree_pss_kb(::getpid()));
                QCoreApplication::exit(0);
            });
        };
        QObject::connect(w->home_view(), &QWebEngineView::loadFinished, w, [&, w, settle](bool) {
            if (loaded >= 0) return;
            loaded = ms_since_process_start();
            settle();
        });
        auto click_home = [&, w] {
            if (road != "click" || ready < 0 || !search_answered || clicked) return;
            clicked = true;
            w->navigate(jx::box::MainWindow::Nav::Home);
        };
        answers = std::make_unique<AnswerMessages>([&, click_home] {
            search_answered = true;
            click_home();
        });
        QObject::connect(w, &jx::box::MainWindow::startupFinished, w, [&, w, settle, click_home] {
            ready = ms_since_process_start();
            click_home();
            settle();
        });
    };
    return jx::box::run_box_with(argc, argv, options);
}

int child_bare(int argc, char** argv, const std::string& url) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    FirstPaint paint;
    // A plain window holding the view, as the box's window holds its views.
    QWidget window;
    window.resize(1016, 730);
    QWebEngineView view(&window);
    view.setGeometry(0, 0, 1016, 730);
    paint.watch(&window);
    double loaded = -1;
    long long pss = 0;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        if (loaded >= 0) return;
        loaded = ms_since_process_start();
        QTimer::singleShot(idle_ms, [&] {
            pss = tree_pss_kb(::getpid());
            QCoreApplication::exit(0);
        });
    });
    window.show();
    view.setUrl(QUrl(QString::fromStdString(url)));
    const int rc = app.exec();
    // The bare window has no start-up sequence: "ready" is when it is shown.
    report(paint.at, paint.at, loaded, pss);
    return rc;
}

// A session bus for the runs when the environment has none, as every
// desktop session has: without one, the first connection of a process to the
// bus (Qt's accessibility bridge asks it whether a screen reader runs, when
// the first label gets its text) starts a bus of its own through dbus-launch
// and waits for it, 30-50 ms that fall before the box's first paint and after
// the bare view's, and that no player's desktop pays. The daemon's process
// id, or 0 when there is a bus already or none could be started.
int start_session_bus() {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return 0;
    const std::string out = jxbench::run_for_output(
        {"dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"});
    std::istringstream lines(out);
    std::string address, daemon;
    if (!std::getline(lines, address) || !std::getline(lines, daemon) || address.empty()) {
        std::fprintf(stderr, "no session bus could be started (dbus-daemon): the box's first label waits for "
                             "dbus-launch\n");
        return 0;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return std::atoi(daemon.c_str());
}

struct Result {
    double shown = 0, ready = 0, loaded = 0;
    long long pss = 0;
    bool ok = false;
};

Result run_child(const std::string& self, const std::string& mode) {
    Result r;
    const std::string out = jxbench::run_for_output(
        {self, "--child", mode, "--idle-ms", std::to_string(idle_ms), "--road", road});
    const auto at = out.find("RESULT ");
    if (at == std::string::npos) return r;
    std::istringstream in(out.substr(at + 7));
    in >> r.shown >> r.ready >> r.loaded >> r.pss;
    r.ok = r.shown > 0 && r.loaded > 0 && r.pss > 0;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string child;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--idle-ms" && i + 1 < argc) idle_ms = std::max(0, std::atoi(argv[++i]));
        else if (a == "--child" && i + 1 < argc) child = argv[++i];
        else if (a == "--road" && i + 1 < argc) road = argv[++i];
    }
    if (road != "start" && road != "click") {
        std::fprintf(stderr, "--road start|click\n");
        return 2;
    }
    if (child == "box") {
        int one = 1;
        return child_box(one, argv);
    }
    if (child == "bare") {
        int one = 1;
        return child_bare(one, argv, jx::site::site_url("/wothome/html/help/"));
    }

    // The parent: a world of its own for the box, the demo site, the runs.
    char tmpl[] = "/tmp/bench-shell-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "home");
    fs::create_directories(root / "program");
    fs::create_directories(root / "run");
    std::ofstream(root / "program" / "JXWInstaller").put('\n');
    if (road == "start") {
        // A game folder with the files the folder checks look for.
        const fs::path game = root / "game";
        fs::create_directories(game / "res_mods" / "1.24.0.0");
        fs::create_directories(game / "mods" / "1.24.0.0");
        for (const char* f : {"WorldOfTanks.exe", "WoTLauncher.exe"}) std::ofstream(game / f) << "stand-in\n";
        const jx::SettingsFile settings(root / "program" / "Config" / "config.ini", true);
        settings.write_setting("worldoftanks", "server", "china");
        settings.write_setting("游戏", "游戏路径", game.string() + "/");
    }
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home" / ".local" / "share").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::setenv("JXBOX_PROGRAM_FOLDER", (root / "program").c_str(), 1);
    if (::getuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-background-networking --disable-component-update", 0);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // The demo site is built beside this program.
    ::setenv("JX_BIN_DIR", fs::path(self).parent_path().c_str(), 0);
    jxtest::DemoSiteProcess site;
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    site.export_site_base();
    const int bus = start_session_bus();

    std::vector<double> box_shown, box_ready, box_loaded, box_mem, bare_shown, bare_loaded, bare_mem;
    for (int i = 0; i < runs; ++i) {
        const Result b = run_child(self, "box");
        const Result w = run_child(self, "bare");
        if (!b.ok || !w.ok) {
            std::fprintf(stderr, "run %d failed (box %s, bare %s)\n", i + 1, b.ok ? "ok" : "failed", w.ok ? "ok" : "failed");
            continue;
        }
        box_shown.push_back(b.shown);
        box_ready.push_back(b.ready);
        box_loaded.push_back(b.loaded);
        box_mem.push_back(b.pss / 1024.0);
        bare_shown.push_back(w.shown);
        bare_loaded.push_back(w.loaded);
        bare_mem.push_back(w.pss / 1024.0);
        std::printf("run %d: box shown %.0f ms, ready %.0f ms, home loaded %.0f ms, %.1f MB | bare shown %.0f ms, "
                    "loaded %.0f ms, %.1f MB\n",
                    i + 1, b.shown, b.ready, b.loaded, b.pss / 1024.0, w.shown, w.loaded, w.pss / 1024.0);
    }
    fs::remove_all(root);
    if (bus > 0) ::kill(bus, SIGTERM);
    if (box_shown.empty()) return 1;

    const double bs = median(box_shown), br = median(box_ready), bl = median(box_loaded), bm = median(box_mem);
    const double ws = median(bare_shown), wl = median(bare_loaded), wm = median(bare_mem);
    std::printf("\nmedian of %zu runs        box        bare web view   ratio\n", box_shown.size());
    std::printf("window shown (ms)   %9.0f   %9.0f        %5.2f\n", bs, ws, bs / ws);
    std::printf("\"已就绪：\" (ms)      %9.0f   %9s\n", br, "-");
    std::printf("home page loaded (ms)%8.0f   %9.0f        %5.2f\n", bl, wl, bl / wl);
    std::printf("idle memory (MB PSS) %8.1f   %9.1f        %5.2f  (+%.1f MB)\n", bm, wm, bm / wm, bm - wm);
    return 0;
}
