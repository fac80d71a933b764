// The release that scripts/package.sh wrote (test package_build): the Debian
// package passes lintian and the freedesktop validators; unpacked into a
// read-only root, its box starts headless against the demo site with a
// fresh home and keeps that user's settings under the home's .config, and
// its installer installs a package into a game folder; the portable tarball,
// unpacked and started the same way, keeps its settings in its own folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "common/package/registry.h"
#include "common/platform/paths.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/site/demosite_process.h"
#include "tests/support/pid_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace {

namespace stdfs = std::filesystem;
using jxtest::read_bytes;
using jxtest::write_bytes;

const stdfs::path kReleaseOut = JX_RELEASE_OUT;

// The one file in the release folder whose name starts and ends so.
stdfs::path release_file(const std::string& prefix, const std::string& suffix) {
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(kReleaseOut, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return e.path();
    }
    return {};
}
stdfs::path deb_file() { return release_file("tarvel-box_", ".deb"); }
stdfs::path tarball_file() { return release_file("tarvel-box-", "-portable.tar.gz"); }

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line; its exit code, with stdout and stderr in `output`.
int run(const std::string& command, std::string* output = nullptr) {
    jxtest::TempDir dir;
    const int status = std::system((command + " > " + quote((dir / "out").string()) + " 2>&1").c_str());
    if (output) *output = read_bytes(dir / "out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

#define REQUIRE_TOOL(name)                                                                   \
    do {                                                                                     \
        if (jx::platform::find_program(name).empty()) GTEST_SKIP() << name << " is not installed"; \
    } while (0)

bool wait_until(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// A player's world for one run of released programs: a fresh home, a temp
// folder, the demo site, and a game folder.
struct PlayerWorld {
    jxtest::TempDir dir;
    jxtest::DemoSiteProcess site;
    stdfs::path home = dir / "home";
    stdfs::path game = dir / "game";
    const std::string version = "1.24.0.1";

    PlayerWorld() {
        stdfs::create_directories(home);
        stdfs::create_directories(dir / "tmp");
        stdfs::create_directories(game / "res_mods");
    }

    // The environment of a player's session without a display: nothing of
    // this test process but what the programs need.
    std::vector<std::string> environment(const stdfs::path& home_folder) const {
        std::vector<std::string> env = {
            "HOME=" + home_folder.string(),
            "TMPDIR=" + (dir / "tmp").string(),
            "PATH=/usr/local/bin:/usr/bin:/bin",
            "LANG=C.UTF-8",
            "QT_QPA_PLATFORM=offscreen",
            "JXBOX_SITE_BASE=" + site.base(),
            "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --disable-background-networking --disable-component-update",
        };
        // The web engine refuses the superuser unless its sandbox is off.
        if (::geteuid() == 0) env.push_back("QTWEBENGINE_DISABLE_SANDBOX=1");
        return env;
    }

    // Starts `argv` with `env`; the process id (-1 when it could not start).
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const stdfs::path& log) {
        const pid_t pid = ::fork();
        if (pid != 0) return pid;
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> a, e;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        e.push_back(nullptr);
        ::execvpe(a[0], a.data(), e.data());
        ::_exit(127);
    }

    // Starts the box of `program_folder` in a process-id namespace of its
    // own, with `read_only` (when given) mounted read-only for it, waits
    // until `started` holds, ends it, and tells whether `started` held.
    bool run_box(const stdfs::path& program_folder, const stdfs::path& read_only,
                 const std::function<bool()>& started) const {
        std::vector<std::string> argv = jxtest::in_own_pid_namespace({(program_folder / "JX_box").string()});
        // The superuser writes past any mode bits: a read-only mount of its
        // own shows what the programs make of a folder nobody can write to.
        if (!read_only.empty() && ::geteuid() == 0) {
            std::vector<std::string> mount = {"unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
                                              "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && "
                                              "shift && exec \"$@\"",
                                              "sh", read_only.string()};
            mount.insert(mount.end(), argv.begin(), argv.end());
            argv = mount;
        }
        const pid_t pid = spawn(argv, environment(home), dir / "box.log");
        if (pid < 0) return false;
        const bool ok = wait_until(started, 120);
        jxtest::end_pid_namespace(pid);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return ok;
    }

    // An own package "rel" with the file res_mods/<version>/rel/a.txt.
    stdfs::path package() const {
        const auto file = dir / "rel.jxw";
        write_bytes(file, jxtest::tiny_package("rel"));
        return file;
    }

    // Runs the installer of `program_folder` silently (mode 2) for
    // `home_folder`; its exit code, with what it wrote in `output`.
    int install(const stdfs::path& program_folder, const stdfs::path& home_folder, std::string* output) const {
        std::string cmd = "exec env -i";
        // Without any display the installer works offscreen by itself and
        // writes its messages to stderr.
        for (const auto& e : environment(home_folder))
            if (e.rfind("QT_QPA_PLATFORM=", 0) != 0) cmd += " " + quote(e);
        cmd += " " + quote((program_folder / "JXWInstaller").string()) + " " + quote(package().string()) + " 2";
        return run(cmd, output);
    }
};

// True once the box's start-up has stored the region in `settings` (read as
// bytes: a read of the settings would write to the file the box writes).
bool holds_region(const stdfs::path& settings) { return read_bytes(settings).find("server=china") != std::string::npos; }

// Every file and folder below `root` without write permission for anyone.
void make_read_only(const stdfs::path& root) { run("chmod -R a-w " + quote(root.string())); }

TEST(ReleasePackage, LintianFindsNoError) {
    REQUIRE_TOOL("lintian");
    const stdfs::path deb = deb_file();
    ASSERT_FALSE(deb.empty()) << "no package in " << kReleaseOut;
    std::string out;
    const int rc = run("lintian --fail-on error --display-level '>=pedantic' " + quote(deb.string()), &out);
    EXPECT_EQ(rc, 0) << out;
    std::cout << "lintian:\n" << out << std::flush;
}

TEST(ReleasePackage, MetainfoAndDesktopEntriesAreValid) {
    REQUIRE_TOOL("dpkg-deb");
    REQUIRE_TOOL("appstreamcli");
    REQUIRE_TOOL("desktop-file-validate");
    const stdfs::path deb = deb_file();
    ASSERT_FALSE(deb.empty()) << "no package in " << kReleaseOut;
    jxtest::TempDir root;
    ASSERT_EQ(run("dpkg-deb -x " + quote(deb.string()) + " " + quote(root.path().string())), 0);
    std::string out;
    const stdfs::path metainfo = root / "usr/share/metainfo/net.tarvel.box.metainfo.xml";
    ASSERT_TRUE(stdfs::exists(metainfo));
    EXPECT_EQ(run("appstreamcli validate --no-net " + quote(metainfo.string()), &out), 0) << out;
    for (const char* entry : {"JX_box.desktop", "JXWInstaller.desktop"}) {
        const stdfs::path file = root / "usr/share/applications" / entry;
        ASSERT_TRUE(stdfs::exists(file)) << entry;
        EXPECT_EQ(run("desktop-file-validate " + quote(file.string()), &out), 0) << entry << "\n" << out;
    }
    // The metadata names the entry, and the screenshots by their files in docs/screenshots.
    const std::string xml = read_bytes(metainfo);
    EXPECT_NE(xml.find("<launchable type=\"desktop-id\">JX_box.desktop</launchable>"), std::string::npos);
    for (const char* shot : {"box-main-catalogue.png", "e2e-installer.png", "plugins-management.png", "tools-page.png"}) {
        EXPECT_NE(xml.find(std::string("/") + shot + "</image>"), std::string::npos) << shot;
        EXPECT_TRUE(stdfs::exists(stdfs::path(JX_SOURCE_DIR) / "docs/screenshots" / shot)) << shot;
    }
}

TEST(ReleasePackage, ReadOnlyInstallKeepsEachUsersFilesInTheHome) {
    REQUIRE_TOOL("dpkg-deb");
    JXTEST_REQUIRE_PID_NAMESPACE();
    const stdfs::path deb = deb_file();
    ASSERT_FALSE(deb.empty()) << "no package in " << kReleaseOut;
    PlayerWorld w;
    ASSERT_TRUE(w.site.started()) << w.site.error();
    const stdfs::path root = w.dir / "root";
    ASSERT_EQ(run("dpkg-deb -x " + quote(deb.string()) + " " + quote(root.string())), 0);
    const stdfs::path program = root / "usr/lib/tarvel-box";
    for (const char* p : {"JX_box", "JXWInstaller", "Update"}) ASSERT_TRUE(stdfs::exists(program / p)) << p;
    make_read_only(root);

    const stdfs::path settings = w.home / ".config/tarvel-box/config.ini";
    // The region step of the start-up worker writes the region.
    const bool started = w.run_box(program, root, [&] { return holds_region(settings); });
    EXPECT_TRUE(started) << read_bytes(w.dir / "box.log");
    EXPECT_FALSE(stdfs::exists(program / "Config"));
    // The package brought the desktop entries; the box wrote none of its own.
    EXPECT_FALSE(stdfs::exists(w.home / ".local/share/applications"));

    // The installer reads the same user's settings and installs there.
    jx::SettingsFile s(settings);
    s.write_setting("游戏", "游戏路径", w.game.string() + "/");
    s.write_setting("游戏", "游戏版本", w.version);
    std::string out;
    ASSERT_EQ(w.install(program, w.home, &out), 0) << out;
    EXPECT_EQ(read_bytes(w.game / "res_mods" / w.version / "rel/a.txt"), "payload");
    EXPECT_TRUE(stdfs::exists(w.game / "res_jxw/list.xml"));

    // Another user of the same installed box starts with settings of their
    // own and finds no game folder; the first user's settings stay.
    const stdfs::path other = w.dir / "home2";
    stdfs::create_directories(other);
    const std::string before = read_bytes(settings);
    w.install(program, other, &out);
    EXPECT_TRUE(stdfs::exists(other / ".config/tarvel-box/config.ini"));
    EXPECT_EQ(jx::SettingsFile(other / ".config/tarvel-box/config.ini").read_setting("游戏", "游戏路径"), "");
    EXPECT_EQ(read_bytes(settings), before);
}

TEST(ReleasePackage, PortableFolderKeepsItsSettingsBesideThePrograms) {
    JXTEST_REQUIRE_PID_NAMESPACE();
    const stdfs::path tarball = tarball_file();
    ASSERT_FALSE(tarball.empty()) << "no tarball in " << kReleaseOut;
    PlayerWorld w;
    ASSERT_TRUE(w.site.started()) << w.site.error();
    ASSERT_EQ(run("tar -xzf " + quote(tarball.string()) + " -C " + quote(w.home.string())), 0);
    const stdfs::path program = w.home / "tarvel-box";
    for (const char* p : {"JX_box", "JXWInstaller", "Update", "README"}) ASSERT_TRUE(stdfs::exists(program / p)) << p;

    const stdfs::path settings = program / "Config/config.ini";
    // The portable box adds itself to the user's menu, as before, once its
    // start has settled.
    const stdfs::path entry = w.home / ".local/share/applications/JX_box.desktop";
    const bool started = w.run_box(program, {}, [&] { return holds_region(settings) && stdfs::exists(entry); });
    EXPECT_TRUE(started) << read_bytes(w.dir / "box.log");
    EXPECT_FALSE(stdfs::exists(w.home / ".config/tarvel-box"));
    EXPECT_TRUE(stdfs::exists(entry));
}

}  // namespace
