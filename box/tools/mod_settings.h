#pragma once
// The settings of two catalogue mods that the tools page edits, without
// widgets: the grass-removal key in mod_bwt.xml and the spotted-shout text in
// mod_observed.xml, files below the mod folder of the game version (UTF-8,
// or GBK where the file's declaration says so). A write changes the node's
// value alone, in the file's own bytes and encoding (its declaration,
// processing instructions, DOCTYPE, entity references and layout stay), and
// replaces the file atomically.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace jx::box::tools {

inline constexpr const char* kKeyQ = "KEY_Q";
inline constexpr const char* kKeyE = "KEY_E";
inline constexpr const char* kKeyHintQ = "【必须安装Tarvel盒子里Q去草留树干】设置去草Q或E键。";
inline constexpr const char* kKeyHintE =
    "请检查游戏内【E键】是否被占用，如果被占用请修改成其他按键，否则【E键】去草会无效！";
inline constexpr const char* kKeyFailed = "设置失败！";

inline constexpr const char* kShoutMissing = "请点击左侧插件页面，并安装点亮喊话插件，才可以修改哟！";
inline constexpr const char* kShoutEmpty = "请输入喊话内容！";
inline constexpr const char* kShoutDone = "修改成功！";
inline constexpr const char* kShoutFailed = "修改失败！";

// The two files below the mod folder (names matched without letter case);
// empty when the mod folder is.
std::filesystem::path grass_key_file(const std::filesystem::path& mod_folder);
std::filesystem::path shout_file(const std::filesystem::path& mod_folder);

// Text of mod_bwt/key_tundra; "" when the file or the node is missing or the
// file cannot be parsed.
std::string read_grass_key(const std::filesystem::path& file);
// Sets mod_bwt/key_tundra to `key` and saves the file. False when the file
// cannot be loaded, has no such node (or one holding elements), the value
// has no form in the file's encoding, or the file was not written.
bool write_grass_key(const std::filesystem::path& file, std::string_view key);

// The player's part of a shout message: the text between the markers of the
// first of the three forms that gives a non-empty text (markers found without
// letter case); "" when none does.
std::string shout_text_of(std::string_view message);
// The message the box writes for the player's text.
std::string shout_message_for(std::string_view text);

// Text of settings.xml/message ("" when the node is missing); nothing when
// the file is missing or cannot be parsed.
std::optional<std::string> read_shout_message(const std::filesystem::path& file);
// Writes the message for the player's text into the file (the message node
// is added under the root when missing). False when the file cannot be
// loaded or parsed, its root is not settings.xml, or it was not written.
bool write_shout_text(const std::filesystem::path& file, std::string_view text);

}  // namespace jx::box::tools
