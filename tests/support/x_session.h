#pragma once
// The X session helper: what the end-to-end tests need of a desktop: its own X server (Xvfb) with a
// notification area (trayer), child processes with a chosen environment, the
// X tools a player's hand stands in for (xdotool), and screenshots read back
// as images.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/wait.h"

class QImage;

namespace jxe2e {

// Environment of a child: this process's environment with `overrides`
// (an empty value removes the variable).
using EnvOverrides = std::map<std::string, std::string>;

// Starts `argv` with the environment changed by `env`; stdout and stderr go
// to `log`. Gives the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const EnvOverrides& env, const std::filesystem::path& log);
// Runs `argv` to its end (up to `timeout_ms`) and gives its stdout, or
// nullopt when it failed to start, timed out or ended with a status != 0.
std::optional<std::string> run(const std::vector<std::string>& argv, const EnvOverrides& env = {},
                               int timeout_ms = 15000);
// True while `pid` (a child of this process) runs; reaps it once it ended.
bool child_running(pid_t pid);
// SIGTERM, then SIGKILL after `grace_ms`; reaps the child.
void stop_child(pid_t pid, int grace_ms = 3000);

// wait_until() of the test kit, looking at the desktop every 100 ms unless
// told otherwise (each look may start an X tool).
inline bool wait_until(const std::function<bool()>& cond, int timeout_ms, int step_ms = 100) {
    return jxtest::wait_until(cond, timeout_ms, step_ms);
}

// A process found in /proc.
struct ProcInfo {
    pid_t pid;
    std::string name;  // last component of argv[0]
};
// Processes whose environment holds `marker` (a "NAME=value" text).
std::vector<ProcInfo> processes_with_env(const std::string& marker);
// User and system CPU time of a process in clock ticks (utime + stime from
// /proc/PID/stat), or -1.
long long cpu_ticks(pid_t pid);

// Own X server with a notification area.
class XSession {
public:
    XSession(std::filesystem::path log_dir, int width = 1280, int height = 1024);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool started() const { return !display_.empty(); }
    const std::string& error() const { return error_; }
    // ":N".
    const std::string& display() const { return display_; }
    // Starts trayer; true once its window is mapped.
    bool start_tray();
    // Overrides that put a child on this display.
    EnvOverrides env() const;

    // xdotool/xprop/import with DISPLAY set.
    std::optional<std::string> x(const std::vector<std::string>& argv, int timeout_ms = 10000) const;
    // Windows whose name matches `name_regex` (xdotool search --name), mapped
    // ones only when `visible`.
    std::vector<std::string> windows_named(const std::string& name_regex, bool visible = true) const;
    std::vector<std::string> windows_of_class(const std::string& class_regex, bool visible = true) const;
    struct Geometry {
        int x = 0, y = 0, w = 0, h = 0;
    };
    std::optional<Geometry> geometry(const std::string& window) const;
    bool click(int x, int y, int button = 1, int repeat = 1) const;
    bool type(const std::string& text) const;
    bool key(const std::string& keysym) const;
    // Saves the whole screen; true when the file was written.
    bool screenshot(const std::filesystem::path& png) const;

private:
    std::filesystem::path log_dir_;
    std::string display_;
    std::string error_;
    pid_t xvfb_ = -1;
    pid_t tray_ = -1;
    pid_t bus_ = -1;
    std::filesystem::path bus_path_;
};

// Reads a screenshot (null image when the file is unreadable).
QImage load_image(const std::filesystem::path& png);

}  // namespace jxe2e
