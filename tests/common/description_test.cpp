/*
 * Checks the package description helpers: field takes the text between the first tags of a name,
 * replace_placeholder swaps a marker throughout GBK text, and file_list reads each Name under
 * FileList through an XML parser.
 */
#include <gtest/gtest.h>

#include "common/package/description.h"
#include "common/text/codepage.h"

using namespace jx::package;

TEST(Description, FieldsByTheTextBetweenTagsRule) {
    // The repeated Name shows that the first match wins; the ID with an attribute comes after the
    // plain ID, so it is never reached.
    const std::string d =
        "<Package><ID>id1</ID><Name>first</Name><Name>second</Name>"
        "<Url><![CDATA[http://x/down/1.html]]></Url><Summary><![CDATA[a &amp; b]]></Summary>"
        "<Author><![CDATA[keep]]></Author><Version> 1.0 </Version><ID x=\"1\">no</ID></Package>";
    EXPECT_EQ(field(d, "Name"), "first");
    EXPECT_EQ(field(d, "Url"), "http://x/down/1.html");
    EXPECT_EQ(field(d, "Summary"), "a &amp; b");  // no entity decoding
    EXPECT_EQ(field(d, "Author"), "<![CDATA[keep]]>");  // only Url and Summary drop the markers
    EXPECT_EQ(field(d, "Version"), " 1.0 ");  // no trimming
    EXPECT_EQ(field(d, "ID"), "id1");
    EXPECT_EQ(field(d, "Missing"), "");
    EXPECT_EQ(field("<Name>open only", "Name"), "");
}

TEST(Description, PlaceholderReplacedEverywhereInGbkText) {
    std::string d = jx::utf8_to_gbk("<Summary>适用于版本</Summary><FileList><File Name=\"res_mods\\版本\\a\"/></FileList>");
    // Every 版本 is replaced, in the summary and inside a file path alike; text without it gives
    // false.
    EXPECT_TRUE(replace_placeholder(d, "1.24.0.0"));
    EXPECT_EQ(d, jx::utf8_to_gbk("<Summary>适用于1.24.0.0</Summary><FileList><File Name=\"res_mods\\1.24.0.0\\a\"/></FileList>"));
    std::string plain = "<Name>x</Name>";
    EXPECT_FALSE(replace_placeholder(plain, "1.0"));
}

TEST(Description, FileListThroughTheParser) {
    const std::string d = jx::utf8_to_gbk(
        "<?xml version=\"1.0\" encoding=\"gb2312\"?><Package><FileList><File Name=\"a\\1.xml\"/>"
        "<Other Name=\"b.txt\"/><File Name=\"中.txt\"/></FileList></Package>");
    EXPECT_EQ(file_list(d), (std::vector<std::string>{"a\\1.xml", "b.txt", jx::utf8_to_gbk("中.txt")}));
    // An unclosed element, or text that does not parse, gives an empty list instead of partial
    // entries.
    EXPECT_TRUE(file_list("<Package><FileList><File Name=\"x\"></Package>").empty());
    EXPECT_TRUE(file_list("not xml at all").empty());
}
