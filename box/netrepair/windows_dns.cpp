#include "box/netrepair/windows_dns.h"

namespace jx::netrepair::windows {

std::optional<std::string> netsh_name_argument(const std::string& name) {
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '%' || c == '!' || u < 0x20 || u == 0x7f) return std::nullopt;
    }
    std::string quoted = "\"" + name;
    // Backslashes right before the closing quote would escape it for netsh.
    std::size_t trailing = 0;
    while (trailing < name.size() && name[name.size() - 1 - trailing] == '\\') ++trailing;
    quoted.append(trailing, '\\');
    quoted += '"';
    return quoted;
}

std::string netsh_dhcp_command(const std::string& quoted_name) {
    return "cmd /c netsh interface ip set dns name=" + quoted_name + " source=dhcp";
}

std::string netsh_static_primary_command(const std::string& quoted_name, const std::string& primary) {
    return "cmd /c netsh interface ip set dns name=" + quoted_name + " source=static addr=" + primary;
}

std::string netsh_add_secondary_command(const std::string& quoted_name, const std::string& secondary) {
    return "cmd /c netsh interface ip add dns name=" + quoted_name + " addr=" + secondary + " index=2";
}

std::string console_command_line(const std::string& command) { return "cmd.exe /c " + command; }

bool WindowsDnsSettings::set_adapter_dns(std::string& adapter, const std::string& primary,
                                         const std::string& secondary, std::string& error) {
    error.clear();
    if (adapter.empty()) {
        auto names = fn_.connection_names ? fn_.connection_names() : std::vector<std::string>{};
        if (names.empty() && fn_.friendly_names) names = fn_.friendly_names();
        if (!names.empty()) adapter = names.front();
    }
    const auto quoted = netsh_name_argument(adapter);
    if (!quoted) {
        error = "the adapter name holds a character that cannot be passed to netsh: " + adapter;
        return false;
    }

    std::vector<std::string> commands;
    if (primary.empty() && secondary.empty()) commands.push_back(netsh_dhcp_command(*quoted));
    if (!primary.empty()) commands.push_back(netsh_static_primary_command(*quoted, primary));
    if (!secondary.empty()) commands.push_back(netsh_add_secondary_command(*quoted, secondary));

    std::string output;
    for (const auto& command : commands) {
        output = fn_.run_console_command ? fn_.run_console_command(command) : std::string();
        // A command that did not succeed ends the sequence.
        if (output != kNetshSuccess) break;
    }
    if (output == kNetshSuccess) return true;
    error = output;
    if (const auto last = error.rfind("\r\n"); last != std::string::npos) error.erase(last, 2);
    return false;
}

}  // namespace jx::netrepair::windows
