/*
 * Runs an X session for end-to-end tests. XSession starts Xvfb on a free display and a session
 * D-Bus daemon, can add a tray panel, and stops them in reverse order when destroyed. The helpers
 * fork and exec programs in their own process groups, with this process's environment plus
 * overrides; run collects a program's stdout within a deadline. The session's window queries,
 * input and screenshots go through xdotool and import, with env() naming its display and bus.
 * processes_with_env and cpu_ticks read /proc directly.
 */
#include "tests/support/x_session.h"

#include <QImage>
#include <QString>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace jxe2e {

namespace {

// The variables go into a sorted map. An override replaces an entry, and an empty override value
// removes the variable. Example: {"WAYLAND_DISPLAY",""} drops WAYLAND_DISPLAY. Entries without '='
// are skipped.
std::vector<std::string> child_environment(const EnvOverrides& env) {
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty()) all.erase(k);
        else all[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// fork + exec with the given environment; `out_fd` becomes stdout (and
// stderr when `err_fd` is -1).
pid_t fork_exec(const std::vector<std::string>& argv, const EnvOverrides& env, int out_fd, int err_fd) {
    if (argv.empty()) return -1;
    // Both arrays are built before fork, so the child only sets up descriptors and execs.
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    pid_t pid = fork();
    // The parent, and a failed fork (-1), return here.
    if (pid != 0) return pid;
    // Child: its own process group, so that a stop reaches its helpers too.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (out_fd >= 0) dup2(out_fd, 1);
    // stderr goes to err_fd, else to out_fd; with neither, descriptor 2 is duplicated onto itself
    // and stays as it was.
    dup2(err_fd >= 0 ? err_fd : (out_fd >= 0 ? out_fd : 2), 2);
    // execvpe looks a bare name such as Xvfb up on PATH; 127 is the exit code when exec fails.
    execvpe(cargv[0], cargv.data(), cenv.data());
    _exit(127);
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const EnvOverrides& env, const std::filesystem::path& log) {
    // The log is opened close-on-exec. The copies that dup2 puts on 1 and 2 lose that flag, so
    // only those survive exec, and the parent closes its own copy right after.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_t pid = fork_exec(argv, env, fd, -1);
    if (fd >= 0) close(fd);
    return pid;
}

std::optional<std::string> run(const std::vector<std::string>& argv, const EnvOverrides& env, int timeout_ms) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    // The parent closes its write end so that a read reaches end of file once every holder of the
    // child's stdout has closed it.
    pid_t pid = fork_exec(argv, env, fds[1], devnull);
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    if (pid < 0) {
        close(fds[0]);
        return std::nullopt;
    }
    // Non-blocking reads let the loop also check the child and the deadline rather than block on
    // the pipe.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    bool ended = false;
    while (true) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
        if (!ended && waitpid(pid, &status, WNOHANG) == pid) ended = true;
        // The loop leaves once the child has been reaped and a read returns nothing, either 0 at
        // end of file or -1 when the pipe is empty for now.
        if (ended && n <= 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            // The negative pid kills the whole process group that fork_exec gave the child; the
            // second kill reaches the child if it had not yet made its group.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            if (!ended) waitpid(pid, &status, 0);
            close(fds[0]);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(fds[0]);
    // A non-zero exit or a death by signal discards the output, just as a time-out does.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool child_running(pid_t pid) {
    if (pid <= 0) return false;
    int status = 0;
    // WNOHANG gives 0 while the child runs. An ended child is reaped by this call; any other
    // result counts as not running.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == 0) return true;
    return false;
}

void stop_child(pid_t pid, int grace_ms) {
    if (pid <= 0) return;
    if (!child_running(pid)) return;
    // SIGTERM goes to the child alone first. Only after grace_ms without an end does SIGKILL go to
    // its group too.
    kill(pid, SIGTERM);
    if (wait_until([pid] { return !child_running(pid); }, grace_ms, 20)) return;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::vector<ProcInfo> processes_with_env(const std::string& marker) {
    std::vector<ProcInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid_text = entry.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream env(entry.path() / "environ", std::ios::binary);
        // Through the stream: a process ending meanwhile fails the read
        // instead of throwing out of the buffer.
        std::ostringstream whole;
        whole << env.rdbuf();
        const std::string bytes = whole.str();
        std::istringstream vars(bytes);
        bool found = false;
        // An entry must equal marker exactly, so a marker written as NAME=value does not match the
        // same name with another value.
        for (std::string var; std::getline(vars, var, '\0');)
            if (var == marker) found = true;
        if (!found) continue;
        // A zombie has given up its memory: no environment, so it is not seen.
        std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
        std::string argv0;
        std::getline(cmd, argv0, '\0');
        auto slash = argv0.find_last_of('/');
        // The name is argv[0] after its last '/': "/usr/bin/foo" gives "foo".
        out.push_back({static_cast<pid_t>(std::stol(pid_text)), slash == std::string::npos ? argv0 : argv0.substr(slash + 1)});
    }
    return out;
}

long long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return -1;
    // The command name is in parentheses and may hold spaces.
    auto close = line.rfind(')');
    if (close == std::string::npos) return -1;
    // close + 2 skips ") ", so the stream starts at field 3.
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // Fields after the name start at 3 (state); utime is 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    // User plus system time in clock ticks; -1 when the stat file cannot be read.
    return utime + stime;
}

XSession::XSession(std::filesystem::path log_dir, int width, int height) : log_dir_(std::move(log_dir)) {
    // A display number nobody uses: no lock file and no socket.
    for (int n = 90; n < 160 && display_.empty(); ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        struct stat st;
        if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
        const std::string disp = ":" + std::to_string(n);
        xvfb_ = spawn({"Xvfb", disp, "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                       "-nolisten", "tcp", "-noreset"},
                      {}, log_dir_ / "xvfb.log");
        if (xvfb_ < 0) break;
        // Xvfb counts as up once it still runs and xdpyinfo connects within 3 s, checked every 50
        // ms for up to 10 s. Otherwise it is stopped and the next number is tried.
        const bool up = wait_until(
            [&] { return child_running(xvfb_) && run({"xdpyinfo"}, {{"DISPLAY", disp}}, 3000).has_value(); }, 10000, 50);
        if (up) {
            display_ = disp;
            break;
        }
        stop_child(xvfb_);
        xvfb_ = -1;
    }
    if (display_.empty()) {
        error_ = "no X server could be started (Xvfb)";
        return;
    }
    // A desktop's session bus, so that the programs do not launch buses of
    // their own (which would outlive them).
    bus_path_ = log_dir_ / "session-bus";
    // A socket file left from an earlier run would make the exists() check below true at once.
    std::filesystem::remove(bus_path_);
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus_path_.string()}, {},
                 log_dir_ / "dbus.log");
    // Without a socket within 5 s, bus_path_ is cleared, and env() then removes
    // DBUS_SESSION_BUS_ADDRESS from the programs' environment.
    if (!wait_until([&] { return std::filesystem::exists(bus_path_); }, 5000, 20)) bus_path_.clear();
}

XSession::~XSession() {
    // The tray is a client of the X server, so it is stopped before the bus, and Xvfb goes last.
    stop_child(tray_);
    stop_child(bus_);
    stop_child(xvfb_);
}

bool XSession::start_tray() {
    tray_ = spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                   "--SetDockType", "true"},
                  env(), log_dir_ / "trayer.log");
    // The tray counts as ready once xdotool finds a window whose class or name is exactly "panel",
    // checked every 50 ms for up to 10 s.
    return tray_ > 0 && wait_until([&] { return !windows_of_class("^panel$").empty() || !windows_named("^panel$").empty(); },
                                   10000, 50);
}

EnvOverrides XSession::env() const {
    // An empty WAYLAND_DISPLAY removes it, so programs reach this Xvfb display through xcb even
    // inside a Wayland desktop.
    EnvOverrides e{{"DISPLAY", display_}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}};
    e["DBUS_SESSION_BUS_ADDRESS"] = bus_path_.empty() ? std::string() : "unix:path=" + bus_path_.string();
    return e;
}

std::optional<std::string> XSession::x(const std::vector<std::string>& argv, int timeout_ms) const {
    return run(argv, env(), timeout_ms);
}

namespace {
std::vector<std::string> lines(const std::optional<std::string>& text) {
    std::vector<std::string> out;
    // A failed command gives an empty list, just as a search that found nothing does.
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}
}  // namespace

std::vector<std::string> XSession::windows_named(const std::string& name_regex, bool visible) const {
    std::vector<std::string> argv{"xdotool", "search"};
    if (visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--name", name_regex});
    // xdotool prints one window id per line, and these ids are what geometry() takes.
    return lines(x(argv));
}

std::vector<std::string> XSession::windows_of_class(const std::string& class_regex, bool visible) const {
    std::vector<std::string> argv{"xdotool", "search"};
    if (visible) argv.push_back("--onlyvisible");
    argv.insert(argv.end(), {"--class", class_regex});
    return lines(x(argv));
}

std::optional<XSession::Geometry> XSession::geometry(const std::string& window) const {
    auto out = x({"xdotool", "getwindowgeometry", "--shell", window});
    if (!out) return std::nullopt;
    Geometry g;
    int seen = 0;
    for (const auto& l : lines(out)) {
        auto eq = l.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = l.substr(0, eq);
        const int v = std::atoi(l.c_str() + eq + 1);
        if (k == "X") g.x = v, ++seen;
        if (k == "Y") g.y = v, ++seen;
        if (k == "WIDTH") g.w = v, ++seen;
        if (k == "HEIGHT") g.h = v, ++seen;
    }
    // All four of X, Y, WIDTH and HEIGHT must appear; otherwise the result is nullopt.
    if (seen < 4) return std::nullopt;
    return g;
}

bool XSession::click(int px, int py, int button, int repeat) const {
    // The pointer moves first, then the button is clicked `repeat` times, 80 ms apart.
    return x({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "--repeat",
              std::to_string(repeat), "--delay", "80", std::to_string(button)})
        .has_value();
}

bool XSession::type(const std::string& text) const {
    return x({"xdotool", "type", "--delay", "40", text}).has_value();
}

bool XSession::key(const std::string& keysym) const { return x({"xdotool", "key", keysym}).has_value(); }

bool XSession::screenshot(const std::filesystem::path& png) const {
    // import grabs the root window; success also needs the file to exist afterwards, not only a
    // zero exit code.
    return x({"import", "-window", "root", png.string()}, 20000).has_value() && std::filesystem::exists(png);
}

QImage load_image(const std::filesystem::path& png) { return QImage(QString::fromStdString(png.string())); }

}  // namespace jxe2e
