// Runs the real JXWInstaller program the way the box and the file opener do.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "common/package/registry.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

using jxtest::read_bytes;
using jxtest::write_bytes;

namespace {

int run_installer(const jxtest::TempDir& dir, const std::vector<std::string>& args) {
    std::string cmd = "env JXBOX_PROGRAM_FOLDER='" + (dir / "prog").string() + "' TMPDIR='" + (dir / "tmp").string() +
                      "' JXBOX_MSGBOX_LOG='" + (dir / "boxes.log").string() + "' '" +
                      (jxtest::bin_dir() / "JXWInstaller").string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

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
    EXPECT_EQ(read_bytes(dir / "game/res_jxw/list.xml").substr(0, 49), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<jxwList>");
    EXPECT_EQ(read_bytes(dir / "boxes.log"), "");  // mode 2 reports nothing
    EXPECT_FALSE(std::filesystem::exists(dir / "1.jxw"));
}

TEST(InstallerProgram, NoGameFolderIsReportedAndConfigCreated) {
    jxtest::TempDir dir;
    std::filesystem::create_directories(dir / "tmp");
    ASSERT_EQ(run_installer(dir, {"x.jxw"}), 0);
    EXPECT_EQ(read_bytes(dir / "boxes.log"), "48|提示|请使用主程序选择游戏目录！\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "prog/Config/config.ini"));
}
