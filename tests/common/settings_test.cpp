#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
    // Only the settings file and its lock file are in the folder: the atomic
    // write left no temporary file.
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir / "Config")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.ini", "config.ini.lock"}));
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

namespace {
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

TEST_F(SettingsFileTest, TwoProcessesWritingAtOnceKeepEveryKey) {
    // Two processes (forked copies of this test) write 200 keys each into
    // the same file; every one of the 400 must be there afterwards.
    SettingsFile s(file());
    s.write_setting("start", "k", "v");
    constexpr int kKeys = 200;
    std::vector<pid_t> children;
    for (int c = 0; c < 2; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            SettingsFile mine(file());
            for (int i = 0; i < kKeys; ++i)
                mine.write_setting("进程" + std::to_string(c), "k" + std::to_string(i), "值" + std::to_string(i));
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    IniDocument doc(read_bytes(file()));
    int kept = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kKeys; ++i)
            if (doc.value(utf8_to_gbk("进程" + std::to_string(c)), "k" + std::to_string(i)) ==
                utf8_to_gbk("值" + std::to_string(i)))
                ++kept;
    EXPECT_EQ(kept, 2 * kKeys);
}

TEST_F(SettingsFileTest, AWriteKeepsTheModeAndANewFileIsTheOwnersAlone) {
    SettingsFile s(file());
    s.write_setting("用户", "密码", "secret");
    EXPECT_EQ(mode_of(file()), 0600u);

    ::chmod(file().c_str(), 0640);
    s.write_setting("用户", "用户名", "player");
    EXPECT_EQ(mode_of(file()), 0640u);
    s.read_setting("用户", "新键");  // the write-back of a read too
    EXPECT_EQ(mode_of(file()), 0640u);
    EXPECT_EQ(s.read_setting("用户", "用户名"), "player");

    // A read-only file stays as it is.
    ::chmod(file().c_str(), 0444);
    const std::string before = read_bytes(file());
    s.write_setting("用户", "用户名", "other");
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(mode_of(file()), 0444u);
}

TEST_F(SettingsFileTest, AWriteGoesThroughALinkToItsTarget) {
    const auto real = dir / "elsewhere" / "real.ini";
    write_bytes(real, "[a]\r\nb=1\r\n");
    ::chmod(real.c_str(), 0600);
    std::filesystem::create_directories(dir / "Config");
    std::filesystem::create_symlink("../elsewhere/real.ini", file());

    SettingsFile s(file());
    s.write_setting("a", "c", "2");
    EXPECT_TRUE(std::filesystem::is_symlink(file()));
    EXPECT_EQ(std::filesystem::read_symlink(file()), "../elsewhere/real.ini");
    EXPECT_EQ(read_bytes(real), "[a]\r\nb=1\r\nc=2\r\n");
    EXPECT_EQ(mode_of(real), 0600u);
    EXPECT_EQ(s.read_setting("a", "b"), "1");
    // Nothing but the file itself in the target's folder (no temporary left).
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "elsewhere")) ++n;
    EXPECT_EQ(n, 1);
}
