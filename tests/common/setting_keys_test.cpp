// The typed keys of the settings file: the yes/no form "真"/"假", the
// fallback of an empty key, text that is neither; numbers; the region's text.
#include <gtest/gtest.h>

#include "common/region.h"
#include "common/settings/settings_keys.h"
#include "common/text/codepage.h"
#include "tests/support/temp_dir.h"

using namespace jx;
using jxtest::read_bytes;
using jxtest::TempDir;
using jxtest::write_bytes;

namespace {

class SettingKeys : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path() const { return dir / "Config" / "config.ini"; }
    SettingsFile file() const { return SettingsFile(path()); }
    // The file holding exactly one stored value (UTF-8 here, GBK on disk).
    void store(std::string_view section, std::string_view key, std::string_view value) const {
        write_bytes(path(), utf8_to_gbk("[" + std::string(section) + "]\r\n" + std::string(key) + "=" +
                                        std::string(value) + "\r\n"));
    }
};

struct FlagCase {
    const char* stored;
    Flag flag;
    bool with_fallback_true;
    bool with_fallback_false;
};

TEST_F(SettingKeys, YesNoValuesReadByTheirStoredForm) {
    const FlagCase cases[] = {
        {"真", Flag::True, true, true},
        {"假", Flag::False, false, false},
        {"", Flag::Empty, true, false},        // empty: the key's fallback
        {"true", Flag::Other, true, false},    // not the stored form: the fallback
        {"是", Flag::Other, true, false},
        {"0", Flag::Other, true, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.stored);
        store("用户", "记住密码", c.stored);
        EXPECT_EQ(read_flag(file(), keys::kRememberPassword), c.flag);
        EXPECT_EQ(read(file(), keys::kRememberPassword.or_else(true)), c.with_fallback_true);
        EXPECT_EQ(read(file(), keys::kRememberPassword.or_else(false)), c.with_fallback_false);
    }
}

TEST_F(SettingKeys, YesNoWritesStoreTheTwoWords) {
    write(file(), keys::kAutoUpdate, false);
    EXPECT_EQ(read_bytes(path()), utf8_to_gbk("[自动更新]\r\n插件更新=假\r\n"));
    write(file(), keys::kAutoUpdate, true);
    EXPECT_EQ(read_bytes(path()), utf8_to_gbk("[自动更新]\r\n插件更新=真\r\n"));
    EXPECT_TRUE(read(file(), keys::kAutoUpdate.or_else(false)));
}

TEST_F(SettingKeys, MissingFileGivesFallbackAndLeavesNoFile) {
    EXPECT_TRUE(read(file(), keys::kStaySignedIn));
    EXPECT_EQ(read(file(), keys::kLaunchPrompt), "开");
    EXPECT_EQ(read(file(), keys::kShowInstallWindow.or_else(7)), 7);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(SettingKeys, ReadWritesTheKeyBackLikeEveryRead) {
    write_bytes(path(), "");
    EXPECT_EQ(read(file(), keys::game_folder(Region::Asia)), "");
    EXPECT_EQ(read_bytes(path()), utf8_to_gbk("[亚服]\r\n游戏路径=\r\n"));
}

TEST_F(SettingKeys, NumbersReadAsTheInstallerReadsThem) {
    const std::pair<const char*, int> cases[] = {
        {"0", 0}, {"1", 1}, {" 1.9", 1}, {"-2", -2}, {"3abc", 3}, {"abc", 0}, {"", 5}, {"99999999999", 2147483647},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        store("安装", "显示类型", stored);
        EXPECT_EQ(read(file(), keys::kShowInstallWindow.or_else(5)), expected);
    }
    write(file(), keys::kShowInstallWindow, keys::kShowInstallWindowNo);
    EXPECT_EQ(read_bytes(path()), utf8_to_gbk("[安装]\r\n显示类型=1\r\n"));
}

TEST_F(SettingKeys, TextKeysKeepTheirValueAndSection) {
    write(file(), keys::game_folder(Region::China), "/games/wot/");
    write(file(), keys::game_version(Region::China), "1.24.0.0");
    write(file(), keys::kServer, region_text(Region::China));
    EXPECT_EQ(read_bytes(path()),
              utf8_to_gbk("[游戏]\r\n游戏路径=/games/wot/\r\n游戏版本=1.24.0.0\r\n[worldoftanks]\r\nserver=china\r\n"));
    EXPECT_EQ(read(file(), keys::game_folder(Region::China)), "/games/wot/");
    EXPECT_EQ(read(file(), keys::game_folder(Region::Asia)), "");
}

TEST(Region, StoredTextRoundTrip) {
    for (Region r : {Region::China, Region::Asia}) EXPECT_EQ(region_of_text(region_text(r)), r);
    EXPECT_EQ(region_text(Region::China), "china");
    EXPECT_EQ(region_text(Region::Asia), "asia");
    for (const char* other : {"", "China", "ASIA", "asia ", "europe"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(region_of_text(other).has_value());
    }
    EXPECT_EQ(game_section(Region::China), "游戏");
    EXPECT_EQ(game_section(Region::Asia), "亚服");
    EXPECT_EQ(setup_section(Region::China), "游戏环境");
    EXPECT_EQ(setup_section(Region::Asia), "亚服环境");
}

}  // namespace
