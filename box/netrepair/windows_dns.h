#pragma once
// The Windows form of the DNS settings: the adapter's DNS servers are set by
// `netsh` command texts run through the command interpreter. Pure text
// building and the rule that reads netsh's answer; the adapter listings and
// the console runner are handed in, so this compiles and is tested anywhere
// and the Windows implementation only supplies those three functions.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "box/netrepair/dns_settings.h"

namespace jx::netrepair::windows {

// The adapter name as one double-quoted argument of a netsh command.
//
// The text passes two command interpreters (the console runner's and the
// command's own "cmd /c") and then netsh's argument splitting. Inside double
// quotes the interpreter takes & | < > ^ ( ) and spaces literally, so those
// stay as they are; backslashes before the closing quote are doubled so that
// netsh does not read an escaped quote. No quoting keeps a double quote, a
// percent sign (variables are expanded even inside quotes), an exclamation
// mark (delayed expansion) or a control character (a line break ends the
// command) inside the argument: such a name gives nullopt and must not be run.
std::optional<std::string> netsh_name_argument(const std::string& name);

// The command texts; `quoted_name` comes from netsh_name_argument().
std::string netsh_dhcp_command(const std::string& quoted_name);
std::string netsh_static_primary_command(const std::string& quoted_name, const std::string& primary);
std::string netsh_add_secondary_command(const std::string& quoted_name, const std::string& secondary);

// The console runner's command line for a command: "cmd.exe /c " + command.
std::string console_command_line(const std::string& command);

// What netsh prints when it succeeds: exactly one empty line.
inline constexpr const char* kNetshSuccess = "\r\n";

class WindowsDnsSettings : public DnsSettings {
public:
    struct Functions {
        // Connection names of the adapters, in the order of the system's
        // adapter information list (first listing).
        std::function<std::vector<std::string>()> connection_names;
        // Friendly names from the interface table (second listing, used
        // when the first gives nothing).
        std::function<std::vector<std::string>()> friendly_names;
        // Runs a command through the console runner and gives its output.
        std::function<std::string(const std::string& command)> run_console_command;
    };

    explicit WindowsDnsSettings(Functions functions) : fn_(std::move(functions)) {}

    // Primary and secondary both given: the static primary, then, only when
    // that printed exactly an empty line, the secondary as the second server.
    // Only the primary: the static primary. Only the secondary: it is added
    // as the second server. Neither: the adapter goes back to DHCP.
    // True when the last command run printed exactly an empty line; else its
    // output without its last line break is the error.
    bool set_adapter_dns(std::string& adapter, const std::string& primary, const std::string& secondary,
                         std::string& error) override;

private:
    Functions fn_;
};

}  // namespace jx::netrepair::windows
