#include <gtest/gtest.h>

#include <thread>

#include "common/settings/ini_document.h"
#include "common/settings/settings.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"

using namespace jx;
using jxtest::read_bytes;
using jxtest::TempDir;
using jxtest::write_bytes;

TEST(IniDocument, LooksUpWithoutCaseAndKeepsLinesInPlace) {
    const std::string text = "; note\r\n[WorldOfTanks]\r\nServer = china \r\n\r\n[Other]\r\nk=\"quoted\"\r\n";
    IniDocument doc(text);
    EXPECT_EQ(doc.value("worldoftanks", "SERVER").value_or("?"), "china");
    EXPECT_EQ(doc.value("other", "k").value_or("?"), "quoted");
    EXPECT_FALSE(doc.value("other", "missing").has_value());
    EXPECT_FALSE(doc.value("nosection", "k").has_value());
    EXPECT_EQ(doc.bytes(), text);  // untouched document writes back as it came
}

TEST(IniDocument, WritesFollowTheProfileRules) {
    IniDocument doc("[a]\r\nx=1\r\n\r\n[b]\r\ny=2");
    doc.set("A", "X", "9");   // existing key: replaced in place, its name rewritten as given
    doc.set("a", "z", "3");   // new key: end of its section, before the blank line
    doc.set("b", "w", "4");   // last line had no line end
    doc.set("c", "v", "5");   // new section: appended at the end
    doc.set("a", "n", "line1\r\nline2");  // one value per line
    EXPECT_EQ(doc.bytes(), "[a]\r\nX=9\r\nz=3\r\nn=line1\r\n\r\n[b]\r\ny=2\r\nw=4\r\n[c]\r\nv=5\r\n");
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file() const { return dir / "Config" / "config.ini"; }
};

TEST_F(SettingsFileTest, BoxReadWithoutConfigFolderLeavesNoFile) {
    SettingsFile s(file());
    EXPECT_EQ(s.read_setting("worldoftanks", "server"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "Config"));
}

TEST_F(SettingsFileTest, InstallerReadCreatesFolderAndWritesKeyBack) {
    SettingsFile s(file(), true);
    EXPECT_EQ(s.read_setting("worldoftanks", "server"), "");
    EXPECT_EQ(s.read_setting("亚服", "游戏路径"), "");
    EXPECT_EQ(read_bytes(file()), utf8_to_gbk("[worldoftanks]\r\nserver=\r\n[亚服]\r\n游戏路径=\r\n"));
}

TEST_F(SettingsFileTest, WriteCreatesFolderAndStoresGbk) {
    SettingsFile s(file());
    s.write_setting("游戏", "游戏路径", "/games/坦克世界/");
    EXPECT_EQ(read_bytes(file()), utf8_to_gbk("[游戏]\r\n游戏路径=/games/坦克世界/\r\n"));
    EXPECT_EQ(s.read_setting("游戏", "游戏路径"), "/games/坦克世界/");
    // Only the settings file is in the folder: the atomic write left no temporary file.
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "Config")) ++n;
    EXPECT_EQ(n, 1);
}

TEST_F(SettingsFileTest, ConcurrentWritesFromThreadsAllLand) {
    SettingsFile s(file());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&s, t] {
            for (int i = 0; i < 20; ++i) s.write_setting("sec" + std::to_string(t), "k" + std::to_string(i), "v");
        });
    }
    for (auto& t : threads) t.join();
    IniDocument doc(read_bytes(file()));
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(doc.value("sec" + std::to_string(t), "k" + std::to_string(i)).has_value());
}

TEST_F(SettingsFileTest, UnwritableFolderIsIgnored) {
    write_bytes(dir / "Config", "a file where the folder should be");
    SettingsFile s(file());
    s.write_setting("a", "b", "c");  // no throw, no crash
    EXPECT_EQ(s.read_setting("a", "b"), "");
}
