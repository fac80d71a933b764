#pragma once
// Setting the DNS servers of the machine's network adapter.
//
// One seam, DnsSettings, with the machine's form behind it. On Linux the pair
// is set per interface with `resolvectl` (systemd-resolved) or, where that is
// missing, on the interface's active NetworkManager connection with `nmcli`.
// Every program runs as an argument vector, never through a shell, so an
// interface name is always exactly one argument. The Windows form (netsh
// command texts) is in windows_dns.h.
//
// No widgets here; everything may run on a worker thread.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace jx::netrepair {

// What a console program left behind.
struct ConsoleResult {
    bool started = false;   // false: the program could not be started
    int exit_code = -1;     // -1 when it ended by a signal or was stopped
    bool timed_out = false;
    std::string output;        // standard output
    std::string error_output;  // standard error
};

// Runs argv[0] (a path) with the rest as its arguments, each exactly as given,
// without a shell; standard input is /dev/null. Collects standard output and
// standard error until the program ends; one still running after `timeout` is
// killed and counts as failed.
ConsoleResult run_console_command(const std::vector<std::string>& argv,
                                  std::chrono::milliseconds timeout = std::chrono::minutes(2));

// The machine's network interfaces in the order the system numbers them
// (by interface index), loopback left out. Read from a sysfs net folder
// (/sys/class/net), each interface a folder with `ifindex`, `type` and
// `flags`. No interface is left out for its kind or state.
std::vector<std::string> list_network_interfaces(const std::filesystem::path& sysfs_net = "/sys/class/net");

// The interface that carries the machine's default IPv4 route: the link its
// traffic, and its DNS queries, leave by. Read from a routing table in the
// kernel's text form (/proc/net/route: a heading line, then one route a line
// with the interface, destination, gateway, flags, reference count, use,
// metric and mask, numbers in hexadecimal where the kernel writes them so).
// A default route is one that is up with destination and mask 0; of several,
// the one with the lowest metric wins (the first of equals). "" when there is
// none or the table cannot be read.
std::string default_route_interface(const std::filesystem::path& route_table = "/proc/net/route");

// The seam: the platform's way of setting an adapter's DNS servers.
class DnsSettings {
public:
    virtual ~DnsSettings() = default;
    // Sets `primary` and `secondary` (dotted IPv4 addresses; an empty one is
    // left out, both empty give the adapter back its automatic servers) on
    // `adapter`. An empty `adapter` means the platform's choice of adapter,
    // and is set to the name used. True on success; otherwise `error` says
    // what went wrong (for the log, not for the player).
    virtual bool set_adapter_dns(std::string& adapter, const std::string& primary, const std::string& secondary,
                                 std::string& error) = 0;
};

// The Linux form. Without a given adapter it sets the interface that carries
// the default route, the one in use: the first interface in the system's
// order is often a card that is down, and setting that would leave the link
// in use with the hijacked servers while reporting success. With no default
// route it fails without running any tool. The pair takes effect without
// taking the link down: a running game or download keeps its connections.
class LinuxDnsSettings : public DnsSettings {
public:
    struct Options {
        // The routing table that names the interface in use.
        std::filesystem::path route_table = "/proc/net/route";
        // Finds a program by name ("" when missing). Default: platform::find_program.
        std::function<std::filesystem::path(const std::string&)> find;
        // Runs one argument vector. Default: run_console_command.
        std::function<ConsoleResult(const std::vector<std::string>&)> run;
    };

    LinuxDnsSettings() : LinuxDnsSettings(Options{}) {}
    explicit LinuxDnsSettings(Options options);

    bool set_adapter_dns(std::string& adapter, const std::string& primary, const std::string& secondary,
                         std::string& error) override;

private:
    bool run_step(const std::vector<std::string>& argv, std::string& error, ConsoleResult* result = nullptr);

    Options options_;
};

// The value of one field in nmcli's terse output ("FIELD:value" lines, with
// ':' and '\' escaped by a backslash); "" when the field is missing.
std::string nmcli_terse_value(const std::string& output, const std::string& field);

// This machine's form.
std::unique_ptr<DnsSettings> machine_dns_settings();

}  // namespace jx::netrepair
