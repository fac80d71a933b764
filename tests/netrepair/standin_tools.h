#pragma once
// Stand-ins for the system's network tools: small scripts in a folder of
// their own that become PATH, each recording its argument vector before it
// does what the test wrote for it; a sysfs net folder of made-up interfaces;
// and a routing table in the kernel's text form.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace jxtest {

class StandinTools {
public:
    StandinTools() {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(sysfs());
        write_bytes(route(),
                    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        const char* old = std::getenv("PATH");
        if (old) old_path_ = old;
        set_path(bin().string());
    }
    ~StandinTools() {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    StandinTools(const StandinTools&) = delete;
    StandinTools& operator=(const StandinTools&) = delete;

    std::filesystem::path bin() const { return dir_.path() / "bin"; }
    std::filesystem::path sysfs() const { return dir_.path() / "sys" / "class" / "net"; }
    std::filesystem::path log() const { return dir_.path() / "calls.log"; }
    std::filesystem::path route() const { return dir_.path() / "proc" / "net" / "route"; }
    void set_path(const std::string& path) { ::setenv("PATH", path.c_str(), 1); }

    // A tool `name` on PATH: records "name\x1farg1\x1farg2..." as one line of
    // the call log, then runs `body` (shell text; its exit status is the tool's).
    void add_tool(const std::string& name, const std::string& body) {
        const auto path = bin() / name;
        write_bytes(path, "#!/bin/sh\n"
                          "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\037%s' \"$a\"; done; printf '\\n'; } >> '" +
                              log().string() + "'\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }

    // An interface folder as sysfs shows it.
    void add_interface(const std::string& name, int ifindex, int type = 1, const std::string& flags = "0x1003") {
        const auto d = sysfs() / name;
        write_bytes(d / "ifindex", std::to_string(ifindex) + "\n");
        write_bytes(d / "type", std::to_string(type) + "\n");
        write_bytes(d / "flags", flags + "\n");
    }

    // A line of the routing table: the default route (destination and mask
    // 0, through a gateway) or the route to the interface's own network.
    // `flags` "" gives a route that is up (with the gateway flag for a
    // default route).
    void add_route(const std::string& iface, bool default_route, int metric = 100, std::string flags = "") {
        if (flags.empty()) flags = default_route ? "0003" : "0001";
        const std::string line = iface + "\t" + (default_route ? "00000000\t0101A8C0" : "0001A8C0\t00000000") + "\t" +
                                 flags + "\t0\t0\t" + std::to_string(metric) + "\t" +
                                 (default_route ? "00000000" : "00FFFFFF") + "\t0\t0\t0\n";
        write_bytes(route(), read_bytes(route()) + line);
    }

    // Every recorded call, each as its argument vector (program name first).
    // A call whose line is not complete yet is left out.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        const std::string text = read_bytes(log());
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t eol = text.find('\n', pos);
            if (eol == std::string::npos) break;  // a call still being written
            const std::string line = text.substr(pos, eol - pos);
            pos = eol + 1;
            std::vector<std::string> argv;
            std::size_t s = 0;
            for (;;) {
                const std::size_t e = line.find('\x1f', s);
                argv.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            out.push_back(std::move(argv));
        }
        return out;
    }

private:
    TempDir dir_;
    std::optional<std::string> old_path_;
};

}  // namespace jxtest
