// The readers of shell links, desktop entries and Wine registry files, and the
// mapping of Windows paths through a prefix's drives.
#include <gtest/gtest.h>

#include <algorithm>

#include "box/game/search/folder_search.h"
#include "common/fs/files.h"
#include "tests/gamesearch/lnk_writer.h"
#include "tests/support/temp_dir.h"

namespace search = jx::box::game::search;
namespace stdfs = std::filesystem;

namespace {

std::string data_file(const char* name) { return jxtest::read_bytes(stdfs::path(JX_GAMESEARCH_DATA) / name); }

// ---------------------------------------------------------------------------
// Shell links

struct LinkCase {
    const char* label;
    jxtest::LnkFields fields;
    const char* target;
};

TEST(ShellLink, ReadsTheTargetOfLinksAsWindowsWritesThem) {
    const LinkCase cases[] = {
        {"ansi local path",
         {.local_base_path = "C:\\Games\\World_of_Tanks\\wotlauncher.exe",
          .relative_path = "..\\..\\..\\Games\\World_of_Tanks\\wotlauncher.exe",
          .working_dir = "C:\\Games\\World_of_Tanks",
          .icon_location = "C:\\Games\\World_of_Tanks\\wotlauncher.exe"},
         "C:\\Games\\World_of_Tanks\\wotlauncher.exe"},
        {"ansi path in GBK",
         {.local_base_path = "D:\\坦克世界\\wotlauncher.exe", .working_dir = "D:\\坦克世界"},
         "D:\\坦克世界\\wotlauncher.exe"},
        {"unicode link info",
         {.unicode_link_info = true, .local_base_path = "D:\\게임\\坦克世界\\wotlauncher.exe"},
         "D:\\게임\\坦克世界\\wotlauncher.exe"},
        {"base path and suffix",
         {.local_base_path = "C:\\Games\\", .common_path_suffix = "World_of_Tanks\\wotlauncher.exe",
          .name = "坦克世界", .arguments = "-silent"},
         "C:\\Games\\World_of_Tanks\\wotlauncher.exe"},
        {"environment target without link info",
         {.with_link_info = false, .env_target = "%ProgramFiles%\\World_of_Tanks\\wotlauncher.exe"},
         "%ProgramFiles%\\World_of_Tanks\\wotlauncher.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto link = search::parse_shell_link(jxtest::make_lnk(c.fields).bytes);
        ASSERT_TRUE(link.has_value());
        EXPECT_EQ(link->target, c.target);
        EXPECT_EQ(link->working_dir, c.fields.working_dir);
        EXPECT_EQ(link->relative_path, c.fields.relative_path);
        EXPECT_EQ(link->name, c.fields.name);
        EXPECT_EQ(link->arguments, c.fields.arguments);
        EXPECT_EQ(link->icon_location, c.fields.icon_location);
    }
}

TEST(ShellLink, ATruncatedLinkGivesNothing) {
    for (bool env : {false, true}) {
        jxtest::LnkFields fields{.local_base_path = "C:\\Games\\World_of_Tanks\\wotlauncher.exe",
                             .relative_path = "..\\Games\\World_of_Tanks\\wotlauncher.exe",
                             .working_dir = "C:\\Games\\World_of_Tanks"};
        if (env) fields.env_target = "%USERPROFILE%\\wotlauncher.exe";
        const auto lnk = jxtest::make_lnk(fields);
        ASSERT_TRUE(search::parse_shell_link(lnk.bytes));
        for (std::size_t n = 0; n < lnk.bytes.size(); ++n) {
            auto link = search::parse_shell_link(std::string_view(lnk.bytes).substr(0, n));
            // Whole up to the extra data, or up to a whole block with only
            // the terminal block missing: read. Any other cut: damaged.
            const bool whole_part = n == lnk.extra_data_offset || n == lnk.bytes.size() - 4;
            EXPECT_EQ(link.has_value(), whole_part) << "cut at " << n;
            if (link) {
                EXPECT_EQ(link->target, fields.local_base_path);
            }
        }
    }
}

TEST(ShellLink, LengthsPointingOutsideTheLinkGiveNothing) {
    const auto good = jxtest::make_lnk({.local_base_path = "C:\\Games\\WoT\\wotlauncher.exe",
                                        .working_dir = "C:\\Games\\WoT"}).bytes;
    const std::size_t id_list_at = 0x4C;
    const std::size_t id_size = static_cast<unsigned char>(good[id_list_at]) | (static_cast<unsigned char>(good[id_list_at + 1]) << 8);
    const std::size_t info_at = id_list_at + 2 + id_size;
    auto patched = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        std::string b = good;
        std::size_t i = at;
        for (unsigned char c : bytes) b[i++] = static_cast<char>(c);
        return b;
    };
    const std::pair<const char*, std::string> cases[] = {
        {"header size", patched(0, {0x4D})},
        {"class id", patched(4, {0x02})},
        {"id list size", patched(id_list_at, {0xFF, 0xFF})},
        {"link info size", patched(info_at, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"link info smaller than its header", patched(info_at, {0x10, 0, 0, 0})},
        {"link info header size", patched(info_at + 4, {0xFF, 0xFF, 0, 0})},
        {"local base path offset", patched(info_at + 16, {0xFF, 0xFF, 0, 0})},
        {"suffix offset", patched(info_at + 24, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"string count", patched(good.size() - 4 - 2 - 2 * std::string("C:\\Games\\WoT").size(), {0xFF, 0xFF})},
        {"extra block size", good.substr(0, good.size() - 4) + std::string("\x10\x00\x00\x00\x01\x00", 6)},
        {"empty", std::string()},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(search::parse_shell_link(bytes).has_value());
    }
}

// ---------------------------------------------------------------------------
// Desktop entries

TEST(DesktopEntry, SplitsExecByItsQuotingRules) {
    struct Case {
        const char* exec;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"wine start", {"wine", "start"}},
        {"env WINEPREFIX=\"/home/p/.wine\" wine C:\\\\Games\\\\wotlauncher.exe",
         {"env", "WINEPREFIX=/home/p/.wine", "wine", "C:\\Games\\wotlauncher.exe"}},
        {"wine \"/home/p/My Games/WoT/wotlauncher.exe\"", {"wine", "/home/p/My Games/WoT/wotlauncher.exe"}},
        {"sh -c \"echo \\\"a\\\" \\$HOME \\`x\\` \\\\ \\n\"", {"sh", "-c", "echo \"a\" $HOME `x` \\ \\n"}},
        {"wine World\\ of\\ Tanks.lnk", {"wine", "World of Tanks.lnk"}},
        {"  a\t 'b c'  ", {"a", "b c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        auto args = search::split_exec(c.exec);
        ASSERT_TRUE(args.has_value());
        EXPECT_EQ(*args, c.args);
    }
    for (const char* broken : {"wine \"open", "wine 'open", "wine trailing\\"}) {
        EXPECT_FALSE(search::split_exec(broken).has_value()) << broken;
    }
}

TEST(DesktopEntry, ReadsExecAndPathOfTheDesktopEntryGroup) {
    const std::string text =
        "# made by hand\n"
        "[Desktop Entry]\n"
        "Name=World of Tanks\n"
        "Exec[zh_CN]=ignored\n"
        "Exec = env WINEPREFIX=\"/home/p/.wine\" wine C:\\\\\\\\Games\\\\\\\\World\\\\ of\\\\ Tanks\\\\\\\\wotlauncher.exe %U\n"
        "Path=/home/p/.wine/dosdevices/c:/Games/World\\sof\\sTanks\r\n"
        "Type=Application\n"
        "[Desktop Action Other]\n"
        "Exec=other\n";
    auto entry = search::parse_desktop_entry(text);
    ASSERT_TRUE(entry.has_value());
    const std::vector<std::string> want{"env", "WINEPREFIX=/home/p/.wine", "wine",
                                        "C:\\Games\\World of Tanks\\wotlauncher.exe"};
    EXPECT_EQ(entry->exec, want);
    EXPECT_EQ(entry->path, "/home/p/.wine/dosdevices/c:/Games/World of Tanks");

    EXPECT_FALSE(search::parse_desktop_entry("[Desktop Action X]\nExec=x\n").has_value());
    EXPECT_FALSE(search::parse_desktop_entry("[Desktop Entry]\nName=x\n").has_value());
    EXPECT_FALSE(search::parse_desktop_entry("[Desktop Entry]\nExec=wine \"cut").has_value());
}

// ---------------------------------------------------------------------------
// Wine registry files

TEST(WineRegistry, ReadsKeysAndValuesAsWineWritesThem) {
    const auto user = search::parse_registry(data_file("user.reg"));

    // Key names without letter case; intermediate keys exist through their children.
    EXPECT_TRUE(user.has_key("SOFTWARE\\wargaming.net\\LAUNCHER\\apps"));
    EXPECT_TRUE(user.has_key("Software\\Wargaming.net"));
    EXPECT_FALSE(user.has_key("Software\\Wargaming"));
    EXPECT_EQ(user.find("Software\\Wargaming.net\\Launcher\\Apps"), nullptr);
    EXPECT_EQ(user.subkeys("software\\wargaming.net\\launcher\\apps"), (std::vector<std::string>{"wot", "wot_ct"}));
    EXPECT_EQ(user.subkeys("Software\\Wargaming.net\\Launcher\\Apps\\wot"), (std::vector<std::string>{"cache"}));

    auto v = user.value("Software\\Wargaming.net\\Launcher\\Apps\\WOT", "4F2A0B9C");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, search::RegValue::Type::String);
    EXPECT_EQ(v->text, "C:\\GAMES\\world_of_tanks_cn\\");
    EXPECT_EQ(v->size, (std::string("C:\\GAMES\\world_of_tanks_cn\\").size() + 1) * 2);

    v = user.value("Software\\Wargaming.net\\Launcher\\Apps\\wot", "77c1d3e5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, search::RegValue::Type::ExpandString);
    EXPECT_EQ(v->text, "%USERPROFILE%\\Games\\坦克世界");

    v = user.value("Software\\Wargaming.net\\Launcher\\Apps\\wot", "9e10bb22");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, search::RegValue::Type::Other);
    EXPECT_EQ(v->text, "");
    EXPECT_EQ(v->size, 2u);

    v = user.value("Software\\Wargaming.net\\Launcher\\Apps\\wot", "");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "ignored default");

    v = user.value("Control Panel\\Desktop", "UserPreferencesMask");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size, 32u);

    // \x with four digits before a hexadecimal digit, fewer before anything else.
    v = user.value("Software\\Wine", "CAFÉc");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "naïve \"quoted\" tab\there\\");

    const auto system = search::parse_registry(data_file("system.reg"));
    v = system.value("SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\坦克世界", "InstallSource");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "D:\\WeGameApps\\坦克世界\\");
    v = system.value("System\\CurrentControlSet", "SymbolicLinkValue");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->size, 2 * std::string("\\Registry\\Machine\\System\\ControlSet001").size());
}

TEST(WineRegistry, AFileCutAnywhereKeepsOnlyWholeValues) {
    const std::string text = data_file("user.reg");
    const auto full = search::parse_registry(text);
    for (std::size_t n = 0; n <= text.size(); ++n) {
        const auto cut = search::parse_registry(std::string_view(text).substr(0, n));
        for (const auto& key : cut.keys) {
            const search::RegKey* whole = full.find(key.path);
            ASSERT_NE(whole, nullptr) << "cut at " << n << ": key " << key.path;
            for (const auto& v : key.values) {
                auto fv = full.value(key.path, v.name);
                ASSERT_TRUE(fv) << "cut at " << n << ": value " << v.name;
                EXPECT_EQ(fv->text, v.text) << "cut at " << n;
                EXPECT_EQ(fv->size, v.size) << "cut at " << n;
                EXPECT_EQ(fv->type, v.type) << "cut at " << n;
            }
        }
    }
}

TEST(WineRegistry, DamagedLinesAreSkipped) {
    const std::string text =
        "WINE REGISTRY Version 2\n"
        "[Software\\\\Good] 1\n"
        "\"a\"=\"1\"\n"
        "\"b\"=dword:12\n"
        "\"c\"=hex:0g\n"
        "\"d\"=str(2:\"x\"\n"
        "\"e\" \"2\"\n"
        "garbage line\n"
        "\"f\"=\"unterminated\\\n"
        "[Software\\\\Cut\n"
        "\"g\"=\"belongs to no key\"\n"
        "[Software\\\\Good] 2\n"
        "\"h\"=\"again\"\n"
        "\"a\"=\"later\"\n"
        "\"i\"=hex(2):43,00,3a,00,5c,00,00,00\n"
        "\"j\"=\"C:\\\\x\\0y\"\n";
    const auto reg = search::parse_registry(text);
    ASSERT_EQ(reg.keys.size(), 1u);
    std::vector<std::string> names;
    for (const auto& v : reg.keys[0].values) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "h", "i", "j"}));
    EXPECT_EQ(reg.value("Software\\Good", "j")->text, "C:\\x");
    EXPECT_EQ(reg.value("Software\\Good", "j")->size, 14u);
    EXPECT_EQ(reg.value("Software\\Good", "a")->text, "later");
    EXPECT_EQ(reg.value("Software\\Good", "i")->type, search::RegValue::Type::ExpandString);
    EXPECT_EQ(reg.value("Software\\Good", "i")->text, "C:\\");
    EXPECT_FALSE(reg.has_key("Software\\Cut"));
}

TEST(WineRegistry, ExpandsEnvironmentLikeWindows) {
    const auto env = search::prefix_environment(search::parse_registry(data_file("user.reg")),
                                                search::parse_registry(data_file("system.reg")));
    EXPECT_EQ(env.at("USERPROFILE"), "C:\\users\\player");
    EXPECT_EQ(env.at("WINDIR"), "C:\\windows");
    EXPECT_EQ(env.at("TEMP"), "C:\\users\\player\\AppData\\Local\\Temp");  // the user's wins
    EXPECT_EQ(env.at("PROGRAMFILES(X86)"), "C:\\Program Files (x86)");
    EXPECT_EQ(env.at("SYSTEMDRIVE"), "C:");

    const std::pair<const char*, const char*> cases[] = {
        {"%USERPROFILE%\\Games", "C:\\users\\player\\Games"},
        {"%userprofile%\\%ProgramFiles(x86)%", "C:\\users\\player\\C:\\Program Files (x86)"},
        {"%UNKNOWN%\\x", "%UNKNOWN%\\x"},
        {"%UNKNOWN%SystemDrive%", "%UNKNOWNC:"},
        {"100%", "100%"},
        {"%%", "%%"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(search::expand_environment(in, env), out) << in;
}

// ---------------------------------------------------------------------------
// Windows paths of a prefix

TEST(WindowsPaths, MapThroughDosDevicesWithoutLetterCase) {
    jxtest::TempDir tmp;
    const stdfs::path prefix = tmp / "prefix";
    stdfs::create_directories(prefix / "dosdevices");
    stdfs::create_directories(prefix / "drive_c" / "Games" / "World_of_Tanks");
    stdfs::create_directories(tmp / "other");
    stdfs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    stdfs::create_directory_symlink(tmp / "other", prefix / "dosdevices" / "E:");
    stdfs::create_directory_symlink(tmp / "missing", prefix / "dosdevices" / "f:");
    const std::string c = stdfs::canonical(prefix / "drive_c").string();
    const std::string e = stdfs::canonical(tmp / "other").string();

    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"C:\\Games\\World_of_Tanks\\", c + "/Games/World_of_Tanks/"},
        {"c:\\GAMES\\world_of_tanks", c + "/Games/World_of_Tanks"},
        {"C:/games/World_of_Tanks/WorldOfTanks.exe", c + "/Games/World_of_Tanks/WorldOfTanks.exe"},
        {"\\\\?\\C:\\Games\\.\\World_of_Tanks", c + "/Games/World_of_Tanks"},
        {"C:\\Games\\New Folder\\", c + "/Games/New Folder/"},
        {"C:\\", c + "/"},
        {"e:\\", e + "/"},
        {"C:\\Games\\..\\..\\..\\etc", std::nullopt},
        {"D:\\Games", std::nullopt},
        {"F:\\Games", std::nullopt},
        {"C:Games", std::nullopt},
        {"\\\\server\\share\\Games", std::nullopt},
        {"Games\\World_of_Tanks", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        auto got = search::windows_to_unix(prefix, in);
        ASSERT_EQ(got.has_value(), out.has_value());
        if (out) {
            EXPECT_EQ(got->string(), *out);
        }
    }
    EXPECT_FALSE(search::windows_to_unix(tmp / "no-prefix", "C:\\Games").has_value());
}

// The desktop and the prefix follow the user's settings.
class HomeEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "WINEPREFIX"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", tmp_.path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("WINEPREFIX");
    }
    void TearDown() override {
        for (const auto& [name, v] : saved_) {
            if (v) setenv(name.c_str(), v->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    jxtest::TempDir tmp_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(HomeEnvironment, DesktopAndPrefixFollowTheUsersSettings) {
    EXPECT_EQ(search::desktop_folder(), tmp_.path() / "Desktop");
    EXPECT_EQ(search::wine_prefix(), tmp_.path() / ".wine");

    jxtest::write_bytes(tmp_ / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n");
    EXPECT_EQ(search::desktop_folder(), tmp_.path() / "桌面");
    setenv("WINEPREFIX", "/games/prefix", 1);
    EXPECT_EQ(search::wine_prefix(), stdfs::path("/games/prefix"));
}

}  // namespace
