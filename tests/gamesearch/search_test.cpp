// The automatic search against a desktop and a Wine prefix made here: the
// shortcuts on the desktop, the launcher's keys in user.reg, WeGame's entry in
// system.reg, each question answered from a script.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "box/game/search/folder_search.h"
#include "common/fs/files.h"
#include "common/ui/message_box.h"
#include "tests/gamesearch/lnk_writer.h"
#include "tests/support/temp_dir.h"

namespace search = jx::box::game::search;
namespace stdfs = std::filesystem;
using jx::MsgAnswer;

namespace {

const std::string kFoundTitle = "已找到游戏目录提示：";
const std::string kLauncherKeyMissing =
    "当你看到这个提示你可能在网吧刚上机\r\n请启动一次游戏再点Tarvel盒子就自动搜索游戏目录\r\n"
    "如果不是网吧那么：\r\n未找到游戏目录，请手动指引！";
const std::string kNothingFound = "都不是？请手动设置游戏目录！";
const std::string kNothingFoundTitle = "目录未找到提示：";

std::string question(const std::string& folder) {
    return "已为您找到:\"" + folder + "\" 是否设置为游戏目录\r\n\r\n【是】设置成游戏目录。\r\n【否】继续寻找下一个游戏目录。";
}
std::string wegame_question(const std::string& folder) {
    return "已为您找到:\"" + folder +
           "\" 是否设置为游戏目录？ 【当前是WeGame内的坦克世界目录】\r\n\r\n【是】设置成游戏目录。\r\n【否】继续寻找下一个游戏目录。";
}

using Box = jx::ScriptedMessageBoxes::Shown;

class FolderSearch : public ::testing::Test {
protected:
    void SetUp() override {
        stdfs::create_directories(prefix_ / "dosdevices");
        stdfs::create_directories(desktop_);
        stdfs::create_directories(tmp_ / "wegame_d");
        stdfs::create_directories(tmp_ / "zroot");
        // As Wine sets up a prefix: c: inside it, other drives anywhere.
        stdfs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
        stdfs::create_directory_symlink(tmp_ / "wegame_d", prefix_ / "dosdevices" / "d:");
        stdfs::create_directory_symlink(tmp_ / "zroot", prefix_ / "dosdevices" / "z:");
        jxtest::write_bytes(prefix_ / "user.reg", jxtest::read_bytes(stdfs::path(JX_GAMESEARCH_DATA) / "user.reg"));
        jxtest::write_bytes(prefix_ / "system.reg", jxtest::read_bytes(stdfs::path(JX_GAMESEARCH_DATA) / "system.reg"));

        for (const char* game : {"drive_c/Games/World_of_Tanks", "drive_c/Games/World_of_Tanks_CN",
                                 "drive_c/users/player/Games/坦克世界", "drive_c/Games/World_of_Tanks_CT",
                                 "drive_c/Games/Capital"}) {
            jxtest::write_bytes(prefix_ / game / "WorldOfTanks.exe", "MZ");
        }
        jxtest::write_bytes(tmp_ / "wegame_d/WeGameApps/坦克世界/WorldOfTanks.exe", "MZ");
        stdfs::create_directories(prefix_ / "drive_c/Games/Empty");

        c_ = stdfs::canonical(prefix_ / "drive_c").string();
        d_ = stdfs::canonical(tmp_ / "wegame_d").string();
    }

    void put_launcher_link(const std::string& file, const std::string& target) {
        jxtest::write_bytes(desktop_ / file, jxtest::make_lnk({.local_base_path = target,
                                                               .relative_path = "..\\..\\..\\wotlauncher.exe",
                                                               .working_dir = target.substr(0, target.rfind('\\'))})
                                                 .bytes);
    }

    // Runs one search; every question is answered from `answers`, then No.
    std::vector<Box> run(std::vector<MsgAnswer> answers = {}) {
        jx::ScriptedMessageBoxes boxes;
        boxes.set_default_accept(false);
        for (auto a : answers) boxes.push_answer(a);
        search::SearchCallbacks cb;
        cb.ask = [&](int kind, const std::string& text, const std::string& title) { return boxes.show(kind, text, title); };
        cb.has_game = [](const stdfs::path& folder) {
            EXPECT_EQ(folder.string().back(), '/');
            return jx::fs::file_exists(folder / "WorldOfTanks.exe");
        };
        cb.apply = [&](const stdfs::path& folder) { applied_.push_back(folder.string()); };
        cb.show_settings_page = [&] { ++settings_pages_; };
        search::auto_find_game_folder(cb, {desktop_, prefix_});
        return boxes.shown();
    }

    jxtest::TempDir tmp_;
    stdfs::path prefix_ = tmp_ / "home/.wine";
    stdfs::path desktop_ = tmp_ / "home/Desktop";
    std::string c_, d_;
    std::vector<std::string> applied_;
    int settings_pages_ = 0;
};

void expect_boxes(const std::vector<Box>& got, const std::vector<Box>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].text, want[i].text);
        EXPECT_EQ(got[i].title, want[i].title);
    }
}

TEST_F(FolderSearch, OffersEveryStageInOrderAndAgainOnASecondSearch) {
    put_launcher_link("World of Tanks.lnk", "C:\\Games\\World_of_Tanks\\wotlauncher.exe");
    // Spelled with capitals: not the launcher shortcut the search takes.
    put_launcher_link("Capital.lnk", "C:\\Games\\Capital\\WoTLauncher.exe");
    jxtest::write_bytes(desktop_ / "Steam.desktop", "[Desktop Entry]\nType=Application\nExec=steam %U\n");
    jxtest::write_bytes(desktop_ / "notes.txt", "wotlauncher.exe");

    const std::vector<Box> want{
        {36, question(c_ + "/Games/World_of_Tanks/"), kFoundTitle},
        // The launcher's values in Apps\wot: a folder written in other
        // letter case, a REG_EXPAND_SZ below %USERPROFILE%; a folder without
        // the game, binary data, a missing folder and names that Apps\wot
        // does not hold are passed over.
        {36, question(c_ + "/Games/World_of_Tanks_CN/"), kFoundTitle},
        {36, question(c_ + "/users/player/Games/坦克世界/"), kFoundTitle},
        {36, wegame_question(d_ + "/WeGameApps/坦克世界/"), kFoundTitle},
        {64, kNothingFound, kNothingFoundTitle},
    };
    expect_boxes(run(), want);
    // A second search builds its own list: the same proposals, no more.
    std::vector<Box> second;
    std::thread worker([&] { second = run(); });
    worker.join();
    expect_boxes(second, want);
    EXPECT_TRUE(applied_.empty());
    EXPECT_EQ(settings_pages_, 0);
}

TEST_F(FolderSearch, YesAppliesTheFolderAndEndsTheSearch) {
    auto boxes = run({MsgAnswer::No, MsgAnswer::Yes});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, question(c_ + "/users/player/Games/坦克世界/"));
    EXPECT_EQ(applied_, std::vector<std::string>{c_ + "/users/player/Games/坦克世界/"});

    applied_.clear();
    put_launcher_link("WoT.lnk", "C:\\Games\\World_of_Tanks\\wotlauncher.exe");
    boxes = run({MsgAnswer::Yes});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(applied_, std::vector<std::string>{c_ + "/Games/World_of_Tanks/"});

    applied_.clear();
    boxes = run({MsgAnswer::No, MsgAnswer::No, MsgAnswer::No, MsgAnswer::Yes});
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(applied_, std::vector<std::string>{d_ + "/WeGameApps/坦克世界/"});
}

TEST_F(FolderSearch, OnlyTheFirstLauncherShortcutIsLookedAt) {
    // A launcher shortcut whose folder holds no game ends stage 1 without a
    // question, whatever other shortcuts there are.
    put_launcher_link("Old.lnk", "C:\\Games\\Empty\\wotlauncher.exe");
    auto boxes = run();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].text, question(c_ + "/Games/World_of_Tanks_CN/"));
}

TEST_F(FolderSearch, AMissingPrefixTellsTheCafeMessageAndGoesOn) {
    stdfs::remove_all(prefix_);
    auto boxes = run();
    expect_boxes(boxes, {{64, kLauncherKeyMissing, "信息："}, {64, kNothingFound, kNothingFoundTitle}});
    EXPECT_EQ(settings_pages_, 1);

    // A prefix whose user.reg holds no launcher key: the same.
    stdfs::create_directories(prefix_);
    jxtest::write_bytes(prefix_ / "user.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-1-2-3-1000\n\n#arch=win64\n");
    boxes = run();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, kLauncherKeyMissing);
}

TEST_F(FolderSearch, ARegistryFileCutMidLineLosesOnlyTheCutValue) {
    std::string user = jxtest::read_bytes(prefix_ / "user.reg");
    user = user.substr(0, user.find("\"77c1d3e5\"") + 30);
    jxtest::write_bytes(prefix_ / "user.reg", user);
    std::string system = jxtest::read_bytes(prefix_ / "system.reg");
    system = system.substr(0, system.find("\"InstallSource\"") + 25);
    jxtest::write_bytes(prefix_ / "system.reg", system);

    expect_boxes(run(), {{36, question(c_ + "/Games/World_of_Tanks_CN/"), kFoundTitle},
                         {64, kNothingFound, kNothingFoundTitle}});
}

TEST_F(FolderSearch, DesktopEntriesLeadToTheLauncherFolder) {
    jxtest::TempDir other;
    stdfs::create_directories(other / "dosdevices");
    stdfs::create_directories(other / "drive_c/Games/WoT");
    stdfs::create_directory_symlink("../drive_c", other.path() / "dosdevices" / "c:");
    const std::string other_c = stdfs::canonical(other / "drive_c").string();
    // Wine's shortcut of a Windows program: a desktop entry that starts a link.
    jxtest::write_bytes(prefix_ / "drive_c/users/Public/Desktop/World of Tanks.lnk",
                        jxtest::make_lnk({.local_base_path = "C:\\Games\\World_of_Tanks\\wotlauncher.exe"}).bytes);

    struct Case {
        const char* label;
        std::string text;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"wine desktop entry of a link",
         "[Desktop Entry]\nName=World of Tanks\nExec=env WINEPREFIX=\"" + prefix_.string() +
             "\" wine C:\\\\\\\\users\\\\\\\\Public\\\\\\\\Desktop\\\\\\\\World\\\\ of\\\\ Tanks.lnk\nType=Application\n",
         c_ + "/Games/World_of_Tanks/"},
        {"unix path of the launcher", "[Desktop Entry]\nExec=wine \"/opt/My Games/WoT/wotlauncher.exe\"\n",
         "/opt/My Games/WoT/"},
        {"prefix of its own",
         "[Desktop Entry]\nExec=env WINEPREFIX=" + other.path().string() + " wine C:\\\\\\\\games\\\\\\\\wot\\\\\\\\wotlauncher.exe\n",
         other_c + "/Games/WoT/"},
        {"launcher in the working folder", "[Desktop Entry]\nExec=wine wotlauncher.exe\nPath=/opt/wot\n", "/opt/wot/"},
        {"launcher folder the prefix lacks", "[Desktop Entry]\nExec=wine Q:\\\\\\\\wot\\\\\\\\wotlauncher.exe\n", ""},
        {"capital letters", "[Desktop Entry]\nExec=wine C:\\\\\\\\Games\\\\\\\\WoTLauncher.exe\n", std::nullopt},
        {"another program", "[Desktop Entry]\nExec=steam %U\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        jxtest::write_bytes(tmp_ / "entry.desktop", c.text);
        auto got = search::launcher_folder_of_shortcut(tmp_ / "entry.desktop", prefix_);
        ASSERT_EQ(got.has_value(), c.folder.has_value());
        if (got) {
            EXPECT_EQ(got->string(), *c.folder);
        }
    }

    // On the desktop, the entry is stage 1's proposal.
    jxtest::write_bytes(desktop_ / "World of Tanks.desktop", cases[0].text);
    auto boxes = run({MsgAnswer::Yes});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(applied_, std::vector<std::string>{c_ + "/Games/World_of_Tanks/"});
}

// What a name in a prefix or on the desktop may lead to instead of a file:
// none of it is read, and the search neither blocks nor runs out of memory.
struct Unreadable {
    const char* label;
    std::function<void(const stdfs::path&, std::size_t cap)> make;
};

const Unreadable kUnreadable[] = {
    {"link to /dev/zero", [](const stdfs::path& p, std::size_t) { stdfs::create_symlink("/dev/zero", p); }},
    {"fifo", [](const stdfs::path& p, std::size_t) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    {"regular file over the size",
     [](const stdfs::path& p, std::size_t cap) {
         jxtest::write_bytes(p, "WINE REGISTRY Version 2\n");
         // Sparse: one byte more than the limit, on no disk space.
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(cap) + 1), 0);
     }},
};

TEST_F(FolderSearch, RegistryFilesOfAPrefixNamedByADesktopEntryAreReadOnlyAsSmallRegularFiles) {
    for (const auto& u : kUnreadable) {
        SCOPED_TRACE(u.label);
        jxtest::TempDir other;
        stdfs::create_directories(other / "dosdevices");
        stdfs::create_directory_symlink("../drive_c", other.path() / "dosdevices" / "c:");
        // A link whose target needs the prefix's environment, so that its
        // registry files are read when the entry is followed.
        jxtest::write_bytes(other / "drive_c/users/Public/Desktop/WoT.lnk",
                            jxtest::make_lnk({.with_link_info = false,
                                              .env_target = "%ProgramFiles%\\World_of_Tanks\\wotlauncher.exe"})
                                .bytes);
        u.make(other / "user.reg", search::kMaxRegistryBytes);
        u.make(other / "system.reg", search::kMaxRegistryBytes);
        const std::string entry = "[Desktop Entry]\nExec=env WINEPREFIX=" + other.path().string() +
                                  " wine C:\\\\\\\\users\\\\\\\\Public\\\\\\\\Desktop\\\\\\\\WoT.lnk\n";
        jxtest::write_bytes(desktop_ / "WoT.desktop", entry);

        // Without the environment the target names no folder of this machine.
        auto got = search::launcher_folder_of_shortcut(desktop_ / "WoT.desktop", prefix_);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, stdfs::path());

        // The same prefix as the search's own: no launcher key, no WeGame entry.
        search::SearchCallbacks cb;
        std::vector<Box> shown;
        cb.ask = [&](int kind, const std::string& text, const std::string& title) {
            shown.push_back({kind, text, title});
            return MsgAnswer::No;
        };
        cb.has_game = [](const stdfs::path& folder) { return jx::fs::file_exists(folder / "WorldOfTanks.exe"); };
        search::auto_find_game_folder(cb, {desktop_, other.path()});
        expect_boxes(shown, {{64, kLauncherKeyMissing, "信息："}, {64, kNothingFound, kNothingFoundTitle}});
    }
}

TEST_F(FolderSearch, ShortcutsAreReadOnlyAsSmallRegularFiles) {
    for (const auto& u : kUnreadable) {
        SCOPED_TRACE(u.label);
        jxtest::TempDir at;
        // The shortcut itself, and the link a desktop entry starts.
        u.make(at / "WoT.desktop", search::kMaxShortcutBytes);
        EXPECT_FALSE(search::launcher_folder_of_shortcut(at / "WoT.desktop", prefix_).has_value());
        u.make(at / "WoT.lnk", search::kMaxShortcutBytes);
        EXPECT_FALSE(search::launcher_folder_of_shortcut(at / "WoT.lnk", prefix_).has_value());
        jxtest::write_bytes(at / "entry.desktop", "[Desktop Entry]\nExec=wine " + (at / "WoT.lnk").string() + "\n");
        EXPECT_FALSE(search::launcher_folder_of_shortcut(at / "entry.desktop", prefix_).has_value());
    }
}

TEST(SearchFileReader, ReadsARegularFileUpToTheLimitAndNothingElse) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "small", "12345");
    EXPECT_EQ(search::read_regular_file(dir / "small", 5), std::optional<std::string>("12345"));
    EXPECT_EQ(search::read_regular_file(dir / "small", 4), std::nullopt);
    // A link to a regular file is read like the file.
    stdfs::create_symlink(dir / "small", dir / "link");
    EXPECT_EQ(search::read_regular_file(dir / "link", 5), std::optional<std::string>("12345"));
    EXPECT_EQ(search::read_regular_file(dir.path(), 1 << 20), std::nullopt);
    EXPECT_EQ(search::read_regular_file(dir / "missing", 1 << 20), std::nullopt);
    for (const auto& u : kUnreadable) {
        SCOPED_TRACE(u.label);
        const stdfs::path p = dir / (std::string("x") + std::to_string(&u - kUnreadable));
        u.make(p, 1 << 20);
        EXPECT_EQ(search::read_regular_file(p, 1 << 20), std::nullopt);
    }
}

}  // namespace
