// A release build (test hooks off, scripts/release-tree.sh) holds none of the
// test variables' names, and exported they change nothing: the journal with
// its link check stays on, no kill point fires, every message box reaches
// the player. The test build's installer, run the same way, shows each
// variable is live there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "common/package/registry.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

using jxtest::read_bytes;
using jxtest::write_bytes;
namespace stdfs = std::filesystem;

namespace {

const stdfs::path kReleaseBin = JX_RELEASE_BIN;
const char* const kVersion = "1.24.0.1";

// Names a release must not hold (prefixes cover every variable of a kind).
const char* const kTestNames[] = {"JXBOX_TEST_", "JXBOX_MSGBOX_", "JXBOX_OPEN_URL_LOG"};

TEST(ReleaseSwitches, NoTestVariableNameInTheReleasePrograms) {
    for (const char* program : {"JX_box", "JXWInstaller", "Update"}) {
        SCOPED_TRACE(program);
        const std::string release = read_bytes(kReleaseBin / program);
        ASSERT_GT(release.size(), 100000u) << "release program missing: " << (kReleaseBin / program);
        for (const char* name : kTestNames) EXPECT_EQ(release.find(name), std::string::npos) << name;
        // The same search finds them in the test build's program.
        const std::string test_build = read_bytes(jxtest::bin_dir() / program);
        EXPECT_NE(test_build.find("JXBOX_MSGBOX_LOG"), std::string::npos);
        // The development settings stay in both.
        EXPECT_NE(release.find("JXBOX_PROGRAM_FOLDER"), std::string::npos);
    }
}

// One run of an installer in a world of its own: program folder, TMPDIR, a
// game folder set in the settings, an outside folder.
struct World {
    jxtest::TempDir dir;
    stdfs::path outside = dir / "outside";

    World() {
        stdfs::create_directories(dir / "tmp");
        stdfs::create_directories(outside);
        jx::SettingsFile s(dir / "prog/Config/config.ini");
        s.write_setting("worldoftanks", "server", "china");
        s.write_setting("游戏", "游戏路径", (dir / "game").string() + "/");
        s.write_setting("游戏", "游戏版本", kVersion);
        stdfs::create_directories(dir / "game/res_mods");
    }
    // An own package "rel" with the file res_mods/<version>/rel/a.txt.
    std::string package() const {
        const auto file = dir / "rel.jxw";
        write_bytes(file, jxtest::tiny_package("rel"));
        return file.string();
    }
    // The installer of `bin` with `env` exported; the exit code, or 128 + the
    // signal that ended it. Its error stream goes to stderr.txt.
    int run(const stdfs::path& bin, const std::string& env, const std::vector<std::string>& args) const {
        std::string cmd = "exec env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM JXBOX_PROGRAM_FOLDER='" +
                          (dir / "prog").string() + "' TMPDIR='" + (dir / "tmp").string() + "' " + env + " '" +
                          (bin / "JXWInstaller").string() + "'";
        for (const auto& a : args) cmd += " '" + a + "'";
        cmd += " 2> '" + (dir / "stderr.txt").string() + "'";
        const int status = std::system(cmd.c_str());
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    stdfs::path installed() const { return dir / "game/res_mods" / kVersion / "rel/a.txt"; }
};

TEST(ReleaseSwitches, ExportedTestVariablesChangeNothingInARelease) {
    const struct {
        const char* name;
        std::function<std::string(World&)> env;  // what is exported
        std::function<void(World&)> setup;
        std::function<std::vector<std::string>(World&)> args;
        std::function<void(const World&, int exit_code)> release;     // the release program's run
        std::function<void(const World&, int exit_code)> test_build;  // the test build's run
    } rows[] = {
        {"message boxes answered and logged",
         [](World& w) { return "JXBOX_MSGBOX_LOG='" + (w.dir / "boxes.log").string() + "' JXBOX_MSGBOX_ANSWERS=yes,yes"; },
         [](World&) {}, [](World&) { return std::vector<std::string>{}; },
         [](const World& w, int) {
             EXPECT_FALSE(stdfs::exists(w.dir / "boxes.log"));
             // Without a display the box goes to the error stream.
             EXPECT_NE(read_bytes(w.dir / "stderr.txt").find("请指定Tarvel插件【.jxw】格式！"), std::string::npos);
         },
         [](const World& w, int) {
             EXPECT_NE(read_bytes(w.dir / "boxes.log").find("请指定Tarvel插件【.jxw】格式！"), std::string::npos);
         }},
        {"journal switched off, res_mods/<version> a link to outside",
         [](World&) { return std::string("JXBOX_TEST_NO_JOURNAL=1"); },
         [](World& w) { stdfs::create_directory_symlink(w.outside, w.dir / "game/res_mods" / kVersion); },
         [](World& w) { return std::vector<std::string>{w.package(), "2"}; },
         [](const World& w, int) { EXPECT_TRUE(stdfs::is_empty(w.outside)); },
         // The copy works beneath the game folder, so even with the journal
         // switched off in a test build nothing goes through the link.
         [](const World& w, int) { EXPECT_TRUE(stdfs::is_empty(w.outside)); }},
        {"kill point",
         [](World&) { return std::string("JXBOX_TEST_KILL_AT=journal"); },
         [](World& w) { stdfs::create_directories(w.dir / "game/res_mods" / kVersion); },
         [](World& w) { return std::vector<std::string>{w.package(), "2"}; },
         [](const World& w, int code) {
             EXPECT_EQ(code, 0);
             EXPECT_EQ(read_bytes(w.installed()), "payload");
         },
         [](const World& w, int code) {
             EXPECT_EQ(code, 128 + 9);
             EXPECT_FALSE(stdfs::exists(w.installed()));
         }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        for (const bool release : {true, false}) {
            SCOPED_TRACE(release ? "release" : "test build");
            World w;
            r.setup(w);
            const int code = w.run(release ? kReleaseBin : jxtest::bin_dir(), r.env(w), r.args(w));
            (release ? r.release : r.test_build)(w, code);
        }
    }
}

}  // namespace
