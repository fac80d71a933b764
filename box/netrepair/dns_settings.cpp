#include "box/netrepair/dns_settings.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/platform/paths.h"

extern char** environ;

namespace jx::netrepair {

namespace {

// Output beyond this is dropped: the tools print a few lines at most.
constexpr std::size_t kOutputCap = 1 << 20;

// The interface flag of a loopback device (IFF_LOOPBACK) and its hardware
// type (ARPHRD_LOOPBACK), as sysfs shows them.
constexpr unsigned long kLoopbackFlag = 0x8;
constexpr long kLoopbackType = 772;

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::optional<std::string> read_first_line(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return trim(line);
}

std::optional<long> read_number(const std::filesystem::path& p, int base) {
    const auto text = read_first_line(p);
    if (!text || text->empty()) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text->c_str(), &end, base);
    if (errno != 0 || *end != '\0') return std::nullopt;
    return v;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Reads what is waiting on `fd` into `into`; false at end of file or error.
bool drain(int fd, std::string& into) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            if (into.size() < kOutputCap) into.append(buf, std::min<std::size_t>(n, kOutputCap - into.size()));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

std::string describe_failure(const std::vector<std::string>& argv, const ConsoleResult& r) {
    const std::string name = argv.empty() ? std::string() : std::filesystem::path(argv[0]).filename().string();
    if (!r.started) return "could not start " + name;
    std::string text = trim(r.error_output);
    if (text.empty()) text = trim(r.output);
    if (r.timed_out) return name + " did not finish in time" + (text.empty() ? "" : ": " + text);
    if (text.empty()) return name + " ended with status " + std::to_string(r.exit_code);
    return text;
}

}  // namespace

ConsoleResult run_console_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    ConsoleResult result;
    if (argv.empty() || argv[0].empty()) return result;

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        close_fd(out[0]);
        close_fd(out[1]);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // The child starts with no blocked signals and default dispositions for
    // the ones a GUI program may have changed.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> storage = argv;
    std::vector<char*> args;
    for (auto& s : storage) args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, storage[0].c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close_fd(out[1]);
    close_fd(err[1]);
    if (rc != 0) {
        close_fd(out[0]);
        close_fd(err[0]);
        return result;
    }
    result.started = true;
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    bool reaped = false;
    bool status_known = true;
    while (!reaped) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        // Short slices: a program that has ended while something it started
        // still holds the pipes open must not keep us waiting.
        const int slice = static_cast<int>(std::min<long long>(left.count(), 100));
        pollfd fds[2];
        nfds_t n = 0;
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
        if (n > 0) ::poll(fds, n, slice);
        else ::poll(nullptr, 0, std::min(slice, 20));
        if (out[0] >= 0 && !drain(out[0], result.output)) close_fd(out[0]);
        if (err[0] >= 0 && !drain(err[0], result.error_output)) close_fd(err[0]);
        pid_t w;
        do {
            w = ::waitpid(pid, &status, WNOHANG);
        } while (w < 0 && errno == EINTR);
        if (w == pid) reaped = true;
        if (w < 0) {
            // Reaped elsewhere: its exit status is lost.
            reaped = true;
            status_known = false;
        }
    }
    // What it wrote before it ended is in the pipes already.
    if (out[0] >= 0) drain(out[0], result.output);
    if (err[0] >= 0) drain(err[0], result.error_output);
    close_fd(out[0]);
    close_fd(err[0]);
    result.exit_code = status_known && !result.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> list_network_interfaces(const std::filesystem::path& sysfs_net) {
    struct Entry {
        long index;
        std::string name;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(sysfs_net, ec), end; !ec && it != end; it.increment(ec)) {
        const auto dir = it->path();
        const std::string name = dir.filename().string();
        if (name.empty() || name[0] == '.') continue;
        const auto flags = read_number(dir / "flags", 16);
        const auto type = read_number(dir / "type", 10);
        if ((flags && (static_cast<unsigned long>(*flags) & kLoopbackFlag)) || (type && *type == kLoopbackType))
            continue;
        // Without a readable index an interface goes after the numbered ones.
        entries.push_back({read_number(dir / "ifindex", 10).value_or(LONG_MAX), name});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.index != b.index ? a.index < b.index : a.name < b.name;
    });
    std::vector<std::string> names;
    for (auto& e : entries) names.push_back(std::move(e.name));
    return names;
}

std::string default_route_interface(const std::filesystem::path& route_table) {
    // The flag of a route that is up (RTF_UP).
    constexpr unsigned long kRouteUp = 0x1;
    std::ifstream in(route_table);
    std::string line;
    if (!in || !std::getline(in, line)) return {};  // the heading
    std::string best;
    unsigned long best_metric = 0;
    auto hex = [](const std::string& text, unsigned long& value) {
        if (text.empty()) return false;
        errno = 0;
        char* end = nullptr;
        value = std::strtoul(text.c_str(), &end, 16);
        return errno == 0 && *end == '\0';
    };
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string iface, destination, gateway, flags, refcnt, use, metric_text, mask;
        if (!(words >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric_text >> mask)) continue;
        unsigned long dest = 1, route_flags = 0, route_mask = 1;
        if (!hex(destination, dest) || !hex(flags, route_flags) || !hex(mask, route_mask)) continue;
        if (dest != 0 || route_mask != 0 || !(route_flags & kRouteUp)) continue;
        errno = 0;
        char* end = nullptr;
        const unsigned long metric = std::strtoul(metric_text.c_str(), &end, 10);
        if (errno != 0 || *end != '\0' || metric_text.empty()) continue;
        if (best.empty() || metric < best_metric) {
            best = iface;
            best_metric = metric;
        }
    }
    return best;
}

std::string nmcli_terse_value(const std::string& output, const std::string& field) {
    const std::string prefix = field + ":";
    std::size_t pos = 0;
    while (pos < output.size()) {
        std::size_t eol = output.find('\n', pos);
        if (eol == std::string::npos) eol = output.size();
        std::string line = output.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        std::string value;
        for (std::size_t i = prefix.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) ++i;
            value += line[i];
        }
        return value;
    }
    return {};
}

LinuxDnsSettings::LinuxDnsSettings(Options options) : options_(std::move(options)) {
    if (!options_.find) options_.find = platform::find_program;
    if (!options_.run) options_.run = [](const std::vector<std::string>& argv) { return run_console_command(argv); };
}

bool LinuxDnsSettings::run_step(const std::vector<std::string>& argv, std::string& error, ConsoleResult* out) {
    ConsoleResult r = options_.run(argv);
    const bool ok = r.started && !r.timed_out && r.exit_code == 0;
    if (!ok) error = describe_failure(argv, r);
    if (out) *out = std::move(r);
    return ok;
}

bool LinuxDnsSettings::set_adapter_dns(std::string& adapter, const std::string& primary, const std::string& secondary,
                                       std::string& error) {
    error.clear();
    if (adapter.empty()) adapter = default_route_interface(options_.route_table);
    // No tool is run without an interface: an empty argument would only make
    // the tool fail less clearly, and any other interface is not the one in use.
    if (adapter.empty()) {
        error = "no default route: no network interface is in use";
        return false;
    }
    std::vector<std::string> servers;
    if (!primary.empty()) servers.push_back(primary);
    if (!secondary.empty()) servers.push_back(secondary);

    if (const auto resolvectl = options_.find("resolvectl"); !resolvectl.empty()) {
        std::vector<std::string> argv{resolvectl.string()};
        if (servers.empty()) {
            argv.insert(argv.end(), {"revert", adapter});
        } else {
            argv.insert(argv.end(), {"dns", adapter});
            argv.insert(argv.end(), servers.begin(), servers.end());
        }
        return run_step(argv, error);
    }

    if (const auto nmcli = options_.find("nmcli"); !nmcli.empty()) {
        const std::string tool = nmcli.string();
        // The connection active on the interface, by its UUID: a connection
        // name may be shared by several profiles or look like a UUID.
        ConsoleResult shown;
        if (!run_step({tool, "-t", "-f", "GENERAL.CON-UUID", "device", "show", adapter}, error, &shown)) return false;
        const std::string uuid = nmcli_terse_value(shown.output, "GENERAL.CON-UUID");
        if (uuid.empty() || uuid == "--") {
            error = "no active connection on " + adapter;
            return false;
        }
        // The DHCP servers are ignored while the pair is set, as a static
        // setting of the adapter does; with no pair they come back.
        std::string list;
        for (const auto& s : servers) list += (list.empty() ? "" : " ") + s;
        if (!run_step({tool, "connection", "modify", "uuid", uuid, "ipv4.dns", list, "ipv4.ignore-auto-dns",
                       servers.empty() ? "no" : "yes"},
                      error))
            return false;
        // The changed profile is applied to the running device in place;
        // bringing the connection up again would drop the link and every
        // connection over it.
        return run_step({tool, "device", "reapply", adapter}, error);
    }

    error = "neither resolvectl nor nmcli is installed";
    return false;
}

std::unique_ptr<DnsSettings> machine_dns_settings() { return std::make_unique<LinuxDnsSettings>(); }

}  // namespace jx::netrepair
