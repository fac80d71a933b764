#pragma once
// Stand-ins for the system's network tools: small scripts in a folder of
// their own that become PATH, each recording its argument vector before it
// does what the test wrote for it; and a sysfs net folder of made-up
// interfaces.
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
