#pragma once
// A test's own home: HOME, the data, config and runtime folders, TMPDIR and
// the box's program folder under one temporary folder, set for this process
// (and inherited by the programs it starts) and given back afterwards.
#include <filesystem>
#include <string>

#include "common/platform/paths.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace jxtest {

class IsolatedHome {
public:
    IsolatedHome() {
        for (const auto& d : {program(), home(), runtime(), tmp()}) std::filesystem::create_directories(d);
        env_.set("HOME", home().string());
        env_.set("XDG_DATA_HOME", (home() / ".local" / "share").string());
        env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
        env_.set("XDG_RUNTIME_DIR", runtime().string());
        env_.set("TMPDIR", tmp().string());
        env_.set("JXBOX_PROGRAM_FOLDER", program().string());
        jx::platform::set_program_folder(program());
    }
    ~IsolatedHome() { jx::platform::set_program_folder({}); }
    IsolatedHome(const IsolatedHome&) = delete;
    IsolatedHome& operator=(const IsolatedHome&) = delete;

    // More variables for this test alone, given back with the others.
    void set(const std::string& name, const std::string& value) { env_.set(name, value); }
    void unset(const std::string& name) { env_.unset(name); }

    const TempDir& dir() const { return dir_; }
    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path program() const { return root() / "program"; }
    std::filesystem::path runtime() const { return root() / "run"; }
    std::filesystem::path tmp() const { return root() / "tmp"; }
    std::filesystem::path settings_file() const { return program() / "Config" / "config.ini"; }

private:
    TempDir dir_;
    EnvGuard env_;  // restored before the folder goes
};

}  // namespace jxtest
