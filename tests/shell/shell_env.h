#pragma once
// A test's own world for the box shell: program folder, HOME, data, runtime
// and temporary folders under one temporary folder, set for this process
// (and inherited by programs it starts). Restored afterwards.
#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/platform/paths.h"
#include "tests/support/temp_dir.h"

namespace jxtest {

class ShellEnv {
public:
    ShellEnv() {
        program_ = dir_.path() / "program";
        home_ = dir_.path() / "home";
        std::filesystem::create_directories(program_);
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(dir_.path() / "run");
        std::filesystem::create_directories(dir_.path() / "tmp");
        set("HOME", home_.string());
        set("XDG_DATA_HOME", (home_ / ".local" / "share").string());
        set("XDG_CONFIG_HOME", (home_ / ".config").string());
        set("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
        set("TMPDIR", (dir_.path() / "tmp").string());
        set("JXBOX_PROGRAM_FOLDER", program_.string());
        jx::platform::set_program_folder(program_);
    }
    ~ShellEnv() {
        jx::platform::set_program_folder({});
        for (auto& [name, old] : saved_) {
            if (old) ::setenv(name.c_str(), old->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

    void set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path settings_file() const { return program_ / "Config" / "config.ini"; }
    std::filesystem::path runtime() const { return dir_.path() / "run"; }

private:
    TempDir dir_;
    std::filesystem::path program_;
    std::filesystem::path home_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// The one application object of a widget test process.
inline QApplication& qt_app() {
    static QApplication* app = [] {
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        static int argc = 1;
        static char name[] = "shell_test";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace jxtest
