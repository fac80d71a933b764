#pragma once
// The statistics lookup and the emoticon codes, without widgets.
#include <array>
#include <string>
#include <string_view>

namespace jx::box::tools {

// The nickname box's hint (one leading space).
inline constexpr const char* kNicknameHint = " 昵称必须完整，字母区分大小写";
inline constexpr const char* kNicknameMissing = "请输入坦克昵称！";

enum class RankArea { North, South };

// True when the box holds a nickname: neither empty nor the untouched hint.
bool nickname_given(std::string_view text);

// The rank page's address for a nickname (UTF-8, as typed, letter case
// kept): page + "?name=" + the nickname percent-encoded + the area's tail.
// Every byte of the nickname outside letters, digits and "-._~" is encoded,
// so "&", "#", "=", "?" and spaces stay part of the name and cannot add to
// or cut the query.
std::string rank_page_address(std::string_view rank_page, std::string_view nickname, RankArea area);

struct Emoticon {
    const char* object_name;
    int x;
    const char* name;  // tooltip
    const char* code;
    const char* label;  // shown beside the code after a click
};

// Codes with full-width parentheses where given ("=）", "=（", ";）").
inline constexpr std::array<Emoticon, 9> kEmoticons = {{
    {"图形按钮_微笑", 20, "微笑", "=）", "微笑代码："},
    {"图形按钮_吐舌头", 50, "吐舌头", "=P", "吐舌头代码："},
    {"图形按钮_亲吻", 80, "亲吻", "=*", "亲吻代码："},
    {"图形按钮_委屈", 110, "委屈", "=（", "委屈代码："},
    {"图形按钮_发呆", 140, "发呆", "=|", "发呆代码："},
    {"图形按钮_惊呆", 170, "惊呆", "=o", "惊呆代码："},
    {"图形按钮_撇嘴", 200, "撇嘴", "=/", "撇嘴代码："},
    {"图形按钮_发怒", 232, "发怒", ">=o", "发怒代码："},
    {"图形按钮_眨眼", 264, "眨眼", ";）", "眨眼代码："},
}};

}  // namespace jx::box::tools
