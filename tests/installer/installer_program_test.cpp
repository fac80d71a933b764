// Runs the real JXWInstaller program the way the box and the file opener do.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>

#include <cstdlib>

#include "common/package/registry.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

using jxtest::read_bytes;
using jxtest::write_bytes;

namespace {

// Removes XDG_RUNTIME_DIR from the installer's environment and points the program folder, TMPDIR
// and the message-box log into the test's own temporary folder. Each argument is wrapped in single
// quotes, so a path with spaces stays one argument.
std::string installer_command(const jxtest::TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "env -u XDG_RUNTIME_DIR JXBOX_PROGRAM_FOLDER='" + (dir / "prog").string() + "' TMPDIR='" +
                      (dir / "tmp").string() + "' JXBOX_MSGBOX_LOG='" + (dir / "boxes.log").string() + "' '" +
                      (jxtest::bin_dir() / "JXWInstaller").string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    return cmd;
}

// Any end other than a normal exit, such as a signal, gives -1, which no test expects, so a crash
// cannot pass as a result of 0.
int run_shell(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_installer(const jxtest::TempDir& dir, const std::vector<std::string>& args) {
    return run_shell(installer_command(dir, args));
}

void set_game(const jxtest::TempDir& dir) {
    jx::SettingsFile s(dir / "prog/Config/config.ini");
    s.write_setting("worldoftanks", "server", "china");
    s.write_setting("游戏", "游戏路径", (dir / "game").string() + "/");
    s.write_setting("游戏", "游戏版本", "1.24.0.1");
}

// An own package `id` whose files are res_mods/<version>/<id>/f<i>.txt.
std::string make_package(const std::filesystem::path& file, const std::string& id, int files, const std::string& payload) {
    std::string list;
    std::vector<jxtest::ZipItem> items;
    for (int i = 0; i < files; ++i) {
        // The file list uses backslashes and the 版本 placeholder, while the zip entry of the same
        // file uses forward slashes. Both are converted to GBK. File i holds the payload followed
        // by i, so package "a0" with payload "a0" writes "a00", "a01" and so on.
        const std::string name = id + "\\f" + std::to_string(i) + ".txt";
        list += "<File Name=\"res_mods\\版本\\" + name + "\"/>";
        items.push_back({jx::utf8_to_gbk("Files/res_mods/版本/" + id + "/f" + std::to_string(i) + ".txt"), payload + std::to_string(i)});
    }
    items.push_back({"jxwinfo", jx::utf8_to_gbk("<Package><ID>" + id + "</ID><Name>n</Name><Author>1</Author><Url></Url>"
                                                "<Summary></Summary><FileList>" + list + "</FileList></Package>")});
    write_bytes(file, jxtest::make_zip(items));
    // Returns the path as a string so the caller can hand it straight to the installer as its
    // first argument.
    return file.string();
}

}  // namespace

// Three silent installs, with "one" installed again after "two". The count of 2 shows that the
// reinstall replaced its record instead of adding one. The order two, one shows that the replaced
// record goes to the end.
TEST(InstallerProgram, SilentInstallTwiceLeavesOneRecordAtTheEnd) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    jx::SettingsFile s(dir / "prog/Config/config.ini");
    s.write_setting("worldoftanks", "server", "asia");
    s.write_setting("亚服", "游戏路径", (dir / "game").string() + "/");
    s.write_setting("亚服", "游戏版本", "1.24.0.1");
    const std::string desc = jx::utf8_to_gbk(
        "<Package><ID>id%</ID><Name>名%</Name><Author>1</Author><Url></Url><Summary></Summary>"
        "<FileList><File Name=\"res_mods\\版本\\%.txt\"/></FileList></Package>");
    auto make = [&](const std::string& id, const std::string& file) {
        std::string d = desc;
        // Replaces every % in the description with the id, so "id%" becomes "idone" and "名%"
        // becomes "名one". The same id is also used for the file's name and its contents.
        for (size_t p; (p = d.find('%')) != std::string::npos;) d.replace(p, 1, id);
        write_bytes(dir / file, jxtest::make_zip({{"jxwinfo", d}, {jx::utf8_to_gbk("Files/res_mods/版本/" + id + ".txt"), id}}));
        return (dir / file).string();
    };
    ASSERT_EQ(run_installer(dir, {make("one", "1.jxw"), "2"}), 0);
    ASSERT_EQ(run_installer(dir, {make("two", "2.jxw"), "2"}), 0);
    ASSERT_EQ(run_installer(dir, {make("one", "3.jxw"), "2"}), 0);

    EXPECT_EQ(read_bytes(dir / "game/res_mods/1.24.0.1/one.txt"), "one");
    jx::registry::Registry reg;
    ASSERT_EQ(reg.open(dir / "game", false), jx::registry::Registry::OpenResult::Opened);
    ASSERT_EQ(reg.count(), 2);
    EXPECT_EQ(reg.field(1, "ID"), "idtwo");
    EXPECT_EQ(reg.field(2, "ID"), "idone");
    EXPECT_EQ(reg.field(2, "Name"), jx::utf8_to_gbk("名one"));
    // 49 bytes is the XML declaration (38) plus CRLF (2) plus "<jxwList>" (9). The saved registry
    // must start with exactly these bytes.
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml").substr(0, 49), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList>");
    EXPECT_EQ(read_bytes(dir / "boxes.log"), "");  // mode 2 reports nothing
    // The package file of a successful install is gone afterwards; only the first package is
    // checked.
    EXPECT_FALSE(std::filesystem::exists(dir / "1.jxw"));
}

TEST(InstallerProgram, NoGameFolderIsReportedAndConfigCreated) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    // No settings were written and x.jxw does not exist; the run still ends with code 0, and the
    // missing game folder is what gets reported.
    ASSERT_EQ(run_installer(dir, {"x.jxw"}), 0);
    EXPECT_EQ(read_bytes(dir / "boxes.log"), "48|提示|请使用主程序选择游戏目录！\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "prog/Config/config.ini"));
}

TEST(InstallerProgram, TwoInstallersAtOnceKeepBothRecordsAndFiles) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    set_game(dir);
    // Each round adds two packages of 60 files each, so after round r the registry must hold 2 *
    // (r + 1) records; after round 4, for example, it holds 10.
    constexpr int kRounds = 20, kFiles = 60;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string a = "a" + std::to_string(round), b = "b" + std::to_string(round);
        const auto pa = make_package(dir / "in" / (a + ".jxw"), a, kFiles, a);
        const auto pb = make_package(dir / "in" / (b + ".jxw"), b, kFiles, b);
        // Both installers run as background subshells at the same time. A bare wait returns 0
        // whatever the children returned, so this only checks that the shell ran; the installers'
        // own failures show up in the checks below.
        ASSERT_EQ(run_shell("(" + installer_command(dir, {pa, "2"}) + ") & (" + installer_command(dir, {pb, "2"}) +
                            ") & wait"),
                  0);
        // First what the installers reported, so that a failure below shows why.
        EXPECT_EQ(read_bytes(dir / "boxes.log"), "");
        jx::registry::Registry reg;
        ASSERT_EQ(reg.open(dir / "game", false), jx::registry::Registry::OpenResult::Opened);
        EXPECT_EQ(reg.count(), 2 * (round + 1));
        EXPECT_TRUE(reg.find(a).has_value());
        EXPECT_TRUE(reg.find(b).has_value());
        for (const auto& id : {a, b}) {
            for (int i = 0; i < kFiles; ++i) {
                const auto f = dir / "game/res_mods/1.24.0.1" / id / ("f" + std::to_string(i) + ".txt");
                ASSERT_EQ(read_bytes(f), id + std::to_string(i)) << f;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(pa));
        EXPECT_FALSE(std::filesystem::exists(pb));
        // Stops after the first round that failed, so one race does not bury the report under
        // nineteen more rounds.
        if (HasFailure()) break;
    }
    // The last run out removes the shared temp root.
    EXPECT_FALSE(std::filesystem::exists(dir / "tmp" / ("tarvel-box-" + std::to_string(geteuid())) / "res_jxw_tmp"));
}

// The game folder on a small file system of its own (needs root to mount).
class InstallerOnSmallDisk : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "tmp");
        std::filesystem::create_directories(dir / "game");
        // Without root, or where the tmpfs mount fails, the whole fixture is skipped. The game
        // folder becomes a 1 MiB file system of its own.
        if (::geteuid() != 0 || ::mount("tmpfs", (dir / "game").c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            GTEST_SKIP() << "no tmpfs mount here";
        mounted = true;
        set_game(dir);
    }
    void TearDown() override {
        // Only unmounts what SetUp mounted. MNT_DETACH detaches the mount even while something
        // still uses it, so the temporary folder can then be removed.
        if (mounted) ::umount2((dir / "game").c_str(), MNT_DETACH);
    }
    jxtest::TempDir dir;
    bool mounted = false;
};

TEST_F(InstallerOnSmallDisk, UpdateThatCannotBeWrittenKeepsOldFilesRecordAndPackage) {
    const auto v = dir / "game/res_mods/1.24.0.1";
    struct Case {
        const char* label;
        std::function<void()> arrange;
    } cases[] = {
        {"full disk", [&] {
             // Fill what is left of the file system.
             const int fd = ::open((dir / "game/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
             const std::string block(4096, 'x');
             while (::write(fd, block.data(), block.size()) > 0) {
             }
             ::close(fd);
         }},
        {"read-only file system", [&] {
             // Makes the whole game file system read-only, so every write of the update fails,
             // including writes of temporary files.
             ASSERT_EQ(::mount("tmpfs", (dir / "game").c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ::mount("tmpfs", (dir / "game").c_str(), "tmpfs", MS_REMOUNT, "size=1m");
        // Empties the game file system, including the filler of the full-disk case, without
        // removing the mount point itself.
        for (const auto& e : std::filesystem::directory_iterator(dir / "game")) std::filesystem::remove_all(e.path());
        std::filesystem::remove(dir / "boxes.log");
        ASSERT_EQ(run_installer(dir, {make_package(dir / "old.jxw", "p", 3, "old"), "2"}), 0);
        const std::string reg_before = read_bytes(dir / "game/res_jxw/list.xml");
        ASSERT_NE(reg_before, "");
        c.arrange();
        // Three files of about 200,000 bytes each, about 600 KB in all, cannot fit on a full disk.
        const auto update = make_package(dir / "update.jxw", "p", 3, std::string(200000, 'n'));
        // Mode 1 reports the failure through the box log, yet the program still exits with 0.
        ASSERT_EQ(run_installer(dir, {update, "1"}), 0);
        EXPECT_EQ(read_bytes(dir / "boxes.log"), "16|错误提示：|安装失败！\n");
        EXPECT_TRUE(std::filesystem::exists(update));
        EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml"), reg_before);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(v / "p" / ("f" + std::to_string(i) + ".txt")), "old" + std::to_string(i));
        int entries = 0;
        // Counts the entries in the plug-in's folder; e is only cast to void so it does not count
        // as unused.
        for (const auto& e : std::filesystem::directory_iterator(v / "p")) ++entries, (void)e;
        EXPECT_EQ(entries, 3);  // no half-written copy left beside them
    }
}
