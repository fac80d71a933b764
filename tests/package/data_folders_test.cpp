// Where the programs keep a user's files: beside them in a portable program
// folder, in the user's XDG folders beside an installed (package) one; and
// what an installed box leaves to the package manager (updates, desktop
// entries).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "box/shell/package_type.h"
#include "box/shell/self_update.h"
#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/ui/message_box.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

namespace stdfs = std::filesystem;
using jx::platform::FolderLayout;

// A program folder with the three programs, a home of one user, and the
// program folder of this process pointed at the former.
struct World {
    jxtest::TempDir dir;
    jxtest::EnvGuard env;
    stdfs::path program = dir / "prog";

    explicit World(bool installed, const std::string& user = "anna") {
        for (const char* p : {"JX_box", "JXWInstaller", "Update"}) jxtest::write_bytes(program / p, "");
        if (installed) jxtest::write_bytes(program / jx::platform::kInstalledMarker, "");
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "JXBOX_PROGRAM_FOLDER"})
            env.set(v, "");
        be(user);
        jx::platform::set_program_folder(program);
    }
    ~World() { jx::platform::set_program_folder({}); }
    stdfs::path home(const std::string& user) const { return dir / "home" / user; }
    void be(const std::string& user) { env.set("HOME", home(user).string()); }
};

TEST(DataFolders, EachLayoutKeepsTheUsersFilesInItsPlace) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "portable");
        World w(installed);
        const stdfs::path home = w.home("anna");
        EXPECT_EQ(jx::platform::folder_layout(), installed ? FolderLayout::Installed : FolderLayout::Portable);
        EXPECT_EQ(jx::platform::settings_file(),
                  installed ? home / ".config/tarvel-box/config.ini" : w.program / "Config/config.ini");
        EXPECT_EQ(jx::platform::data_folder(), installed ? home / ".local/share/tarvel-box" : w.program);
        EXPECT_EQ(jx::platform::cache_folder(),
                  installed ? home / ".cache/tarvel-box" : home / ".local/share/tarvel-box");
        EXPECT_EQ(jx::platform::self_update_allowed(w.program), !installed);

        jx::write_setting("worldoftanks", "server", "asia");
        EXPECT_EQ(jx::read_setting("worldoftanks", "server"), "asia");
        EXPECT_EQ(stdfs::exists(w.program / "Config"), !installed);
        EXPECT_EQ(stdfs::exists(home / ".config/tarvel-box/config.ini"), installed);
    }
}

TEST(DataFolders, XdgVariablesMoveTheInstalledLayoutsFolders) {
    World w(true);
    w.env.set("XDG_CONFIG_HOME", (w.dir / "cfg").string());
    w.env.set("XDG_CACHE_HOME", (w.dir / "cache").string());
    EXPECT_EQ(jx::platform::settings_file(), w.dir / "cfg/tarvel-box/config.ini");
    EXPECT_EQ(jx::platform::cache_folder(), w.dir / "cache/tarvel-box");
    // A relative value is no XDG folder: the default under the home counts.
    w.env.set("XDG_CONFIG_HOME", "relative/cfg");
    EXPECT_EQ(jx::platform::settings_file(), w.home("anna") / ".config/tarvel-box/config.ini");
}

TEST(DataFolders, AFolderThisUserCannotWriteIsInstalledWithoutTheMarker) {
    World w(false);
    ::chmod(w.program.c_str(), 0555);
    // The superuser writes anywhere: only the marker tells it the package's
    // folder, which the first test shows.
    const FolderLayout expected = ::geteuid() == 0 ? FolderLayout::Portable : FolderLayout::Installed;
    EXPECT_EQ(jx::platform::folder_layout(w.program), expected);
    ::chmod(w.program.c_str(), 0755);
    EXPECT_EQ(jx::platform::folder_layout(w.program), FolderLayout::Portable);
}

TEST(DataFolders, TwoUsersOfOneInstalledBoxHaveSettingsOfTheirOwn) {
    World w(true, "anna");
    jx::write_setting("游戏", "游戏路径", "/home/anna/game/");
    w.be("ben");
    EXPECT_EQ(jx::read_setting("游戏", "游戏路径"), "");
    jx::write_setting("游戏", "游戏路径", "/home/ben/game/");
    w.be("anna");
    EXPECT_EQ(jx::read_setting("游戏", "游戏路径"), "/home/anna/game/");
    w.be("ben");
    EXPECT_EQ(jx::read_setting("游戏", "游戏路径"), "/home/ben/game/");
}

// The update check of an installed box with a newer release on the site.
struct UpdateCheck {
    jx::box::SelfUpdateOutcome outcome;
    int started = 0;
    std::vector<jx::ScriptedMessageBoxes::Shown> shown;
};

UpdateCheck check_newer_release(const stdfs::path& program) {
    jx::ScriptedMessageBoxes boxes;
    jx::set_message_boxes(&boxes);
    UpdateCheck c{};
    jx::box::SelfUpdateContext ctx;
    ctx.site.version_value = [](const std::string& key) {
        return key == "version/jxbbh" ? std::string("2.9.0.0") : std::string("x");
    };
    ctx.site.site_reachable = [] { return true; };
    ctx.program_folder = program;
    ctx.box_version = "2.8.9.3";
    ctx.start_program = [&](const stdfs::path&, const std::vector<std::string>&) { return ++c.started, true; };
    c.outcome = jx::box::self_update_check(ctx);
    c.shown = boxes.shown();
    jx::set_message_boxes(nullptr);
    return c;
}

TEST(DataFolders, AnInstalledBoxTellsOfANewerReleaseAndGoesOnWithoutTheUpdater) {
    World installed(true);
    const UpdateCheck c = check_newer_release(installed.program);
    EXPECT_EQ(c.outcome, jx::box::SelfUpdateOutcome::GoOn);
    EXPECT_EQ(c.started, 0);
    ASSERT_EQ(c.shown.size(), 1u);
    EXPECT_EQ(c.shown[0].kind, jx::msg::kInformation);
    EXPECT_EQ(c.shown[0].title, "有新版本");
    EXPECT_EQ(c.shown[0].text, "Tarvel盒子有新版本：2.9.0.0\r\n本机的Tarvel盒子由系统的软件包管理器安装，"
                               "请用软件包管理器（例如 apt）更新。");

    World portable(false);
    const UpdateCheck p = check_newer_release(portable.program);
    EXPECT_EQ(p.outcome, jx::box::SelfUpdateOutcome::End);
    EXPECT_EQ(p.started, 1);
    EXPECT_TRUE(p.shown.empty());
}

TEST(DataFolders, AnInstalledBoxWritesNoDesktopEntryOfItsOwn) {
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "portable");
        World w(installed);
        const stdfs::path share = w.home("anna") / ".local/share";
        EXPECT_TRUE(jx::box::register_package_type());
        jx::box::register_box_entry();
        EXPECT_EQ(stdfs::exists(share / jx::box::kBoxDesktopFile), !installed);
        EXPECT_EQ(stdfs::exists(share / jx::box::kInstallerDesktopFile), !installed);
        EXPECT_EQ(stdfs::exists(share / jx::box::kPackageMimeFile), !installed);
        // Without its installer the box still says so, installed or not.
        stdfs::remove(w.program / "JXWInstaller");
        EXPECT_FALSE(jx::box::register_package_type());
    }
}

TEST(DataFolders, TheUpdaterLeavesAnInstalledFolderAlone) {
    World w(true);
    const stdfs::path log = w.dir / "msgbox.log";
    jxtest::write_bytes(w.program / "JX_box", "old box");
    const std::string cmd = "exec env JXBOX_PROGRAM_FOLDER='" + w.program.string() + "' JXBOX_MSGBOX_LOG='" +
                            log.string() + "' JXBOX_MSGBOX_ANSWERS= QT_QPA_PLATFORM=offscreen '" +
                            (jxtest::bin_dir() / "Update").string() +
                            "' 2.8.9.3 2.9.0.0 notes title JX_box http://127.0.0.1:9/update.zip";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(jxtest::read_bytes(log), "64|有新版本|Tarvel盒子有新版本：2.9.0.0\r\n本机的Tarvel盒子由系统的软件包管理器安装，"
                                        "请用软件包管理器（例如 apt）更新。\n");
    EXPECT_EQ(jxtest::read_bytes(w.program / "JX_box"), "old box");
    EXPECT_FALSE(stdfs::exists(w.program / "RAZOZORIRAVIV.tmp"));
}

}  // namespace
