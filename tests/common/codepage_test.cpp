/*
 * Checks conversion between UTF-8 and GBK, the percent-encoding and decoding of URLs, and how
 * legacy bytes are shown as UTF-8, by calling each function on fixed inputs and comparing whole
 * outputs.
 */
#include <gtest/gtest.h>

#include "common/text/codepage.h"

using namespace jx;

namespace {
const std::string kZhongGbk = "\xD6\xD0";  // 中
const std::string kBanbenGbk = "\xB0\xE6\xB1\xBE";  // 版本
}  // namespace

TEST(Codepage, RoundTripsChineseBetweenUtf8AndGbk) {
    EXPECT_EQ(utf8_to_gbk("版本"), kBanbenGbk);
    EXPECT_EQ(gbk_to_utf8(kBanbenGbk), "版本");
    EXPECT_EQ(gbk_to_utf8(utf8_to_gbk("Tarvel坦克世界盒子 2.8")), "Tarvel坦克世界盒子 2.8");
    EXPECT_EQ(utf8_to_gbk(""), "");
    // The text ends at the first zero byte.
    EXPECT_EQ(utf8_to_gbk(std::string("ab\0cd", 5)), "ab");
}

TEST(Codepage, BadBytesAreReplacedWithoutLosingTheRest) {
    // A bad byte is replaced and the bytes after it still convert: gbk_to_utf8 puts a three-byte
    // sequence in its place, and utf8_to_gbk puts a question mark.
    EXPECT_EQ(gbk_to_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_to_gbk("a\xC3" "b"), "a?b");
}

TEST(Codepage, UrlDecode) {
    // With from_utf8 set, the decoded bytes are converted to GBK; without it they are left raw. A
    // plus stays a plus, and a percent sign without two hex digits passes through unchanged.
    struct Case {
        const char* in;
        bool from_utf8;
        std::string out;
    } cases[] = {
        {"%E4%B8%AD.jxw", true, kZhongGbk + ".jxw"},
        {"%e4%b8%ad.jxw", true, kZhongGbk + ".jxw"},
        {"%E4%B8%AD", false, "\xE4\xB8\xAD"},
        {"a+b%20c", false, "a+b c"},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%41", false, "%zzA"},
    };
    for (const auto& c : cases) EXPECT_EQ(url_decode(c.in, c.from_utf8), c.out) << c.in;
}

TEST(Codepage, LegacyBytesAreShownAsUtf8OrGbk) {
    EXPECT_EQ(legacy_to_utf8(kBanbenGbk), "版本");
    EXPECT_EQ(legacy_to_utf8("版本"), "版本");
    // gbk_length counts bytes after conversion to GBK: four Chinese characters at two bytes each
    // give 8, and two ASCII letters plus one character give 4.
    EXPECT_EQ(gbk_length("四个汉字"), 8u);
    EXPECT_EQ(gbk_length("ab中"), 4u);
}

TEST(Codepage, UrlEncodeRoundTripsThroughUrlDecode) {
    EXPECT_EQ(url_encode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(url_encode("p&ss+w0rd 1"), "p%26ss%2Bw0rd%201");
    EXPECT_EQ(url_encode("中"), "%E4%B8%AD");
    const std::string bytes = utf8_to_gbk("坦克兵 & more%");
    EXPECT_EQ(url_decode(url_encode(bytes), false), bytes);
}
