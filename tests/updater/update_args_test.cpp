// The updater's command line and the numbers its window shows.
#include <gtest/gtest.h>

#include "updater/update_args.h"

namespace {

using namespace jx::updater;

TEST(UpdaterArgs, FewerThanSixAreRefusedAndFurtherOnesIgnored) {
    EXPECT_FALSE(parse_update_args({}));
    EXPECT_FALSE(parse_update_args({"1", "2", "notes", "title", "JX_box"}));

    const std::vector<std::string> six{"2.8.9.3", "2.9.0.0", "修复了 \"引号\" 与 空格", "Tarvel坦克世界盒子", "JX_box",
                                       "http://127.0.0.1/update.zip"};
    auto seven = six;
    seven.push_back("--anything");
    for (const auto& argv : {six, seven}) {
        const auto args = parse_update_args(argv);
        ASSERT_TRUE(args);
        EXPECT_EQ(args->current_version, "2.8.9.3");
        EXPECT_EQ(args->newest_version, "2.9.0.0");
        EXPECT_EQ(args->release_notes, "修复了 \"引号\" 与 空格");
        EXPECT_EQ(args->product_title, "Tarvel坦克世界盒子");
        EXPECT_EQ(args->box_program, "JX_box");
        EXPECT_EQ(args->archive_url, "http://127.0.0.1/update.zip");
    }
}

TEST(UpdaterArgs, SizeInMegabytesWithOneDecimal) {
    const struct {
        long long bytes;
        const char* shown;
    } cases[] = {
        {-1, "0"},            // size query failed
        {0, "0"},
        {52428, "0"},         // 0.0499… MB
        {52429, "0.1"},       // 0.05 MB rounds up
        {1048576, "1"},       // whole megabytes without ".0"
        {1572864, "1.5"},
        {1006633, "1"},       // 0.96 MB: the carry reaches the whole part
        {10433331, "9.9"},     // 9.94999… MB
        {10433332, "10"},      // 9.95000… MB
        {123456789, "117.7"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_megabytes(c.bytes), c.shown) << c.bytes;
    EXPECT_EQ(size_label(-1), "文件大小：0MB");
    EXPECT_EQ(size_label(2621440), "文件大小：2.5MB");
}

TEST(UpdaterArgs, PercentageAndSpeed) {
    const struct {
        long long done, total;
        int percent;
    } percents[] = {
        {0, 0, 0}, {500, 0, 0}, {500, -1, 0},  // total not known yet
        {0, 1000, 0}, {4, 1000, 0}, {5, 1000, 1}, {994, 1000, 99}, {995, 1000, 100}, {1000, 1000, 100},
        {1500, 1000, 100},  // a server that sends more than it announced
    };
    for (const auto& c : percents) EXPECT_EQ(progress_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;

    // Bytes per millisecond are thousands of bytes per second.
    EXPECT_EQ(speed_kb_per_s(51200, 100), 512);
    EXPECT_EQ(speed_kb_per_s(51200, 200), 256);  // a late tick does not double the speed
    EXPECT_EQ(speed_kb_per_s(149, 100), 1);
    EXPECT_EQ(speed_kb_per_s(0, 100), 0);
    EXPECT_EQ(speed_kb_per_s(1000, 0), 10);  // no time measured: the nominal period
}

TEST(UpdaterArgs, BoxProgramIsABareFileName) {
    for (const char* ok : {"JX_box", "JX_box.exe", "jx box"}) EXPECT_TRUE(is_plain_file_name(ok)) << ok;
    for (const char* bad : {"", ".", "..", "../JX_box", "/usr/bin/xterm", "sub/JX_box", "..\\JX_box.exe"})
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
}

TEST(UpdaterArgs, OnlyWebAddressesAreFetched) {
    for (const char* ok : {"http://a/b.zip", "HTTPS://a/b.zip", "Http://127.0.0.1:8080/x"})
        EXPECT_TRUE(is_web_address(ok)) << ok;
    for (const char* bad : {"", "http://", "ftp://a/b.zip", "file:///etc/passwd", "/tmp/x.zip", "httpx://a", " http://a"})
        EXPECT_FALSE(is_web_address(bad)) << bad;
}

}  // namespace
