// The version and configuration documents fetched from the demo site.
#include <gtest/gtest.h>

#include "site/http_client.h"
#include "site/remote_docs.h"
#include "tests/site/site_env.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

// Registers one SiteEnvironment for the whole program, so the isolated home and the demo site
// exist before any fixture's SetUp runs.
JXTEST_SITE_ENVIRONMENT();

namespace {

// Every test here talks to this one shared demo site process, owned by the environment.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

class RemoteDocs : public ::testing::Test {
protected:
    // Each test starts from a reset site, so control changes made by earlier tests (box_version,
    // fail, config, wotasia) do not leak into later ones. The access layer's base address must
    // equal the started site's base, or the documents would come from elsewhere.
    void SetUp() override {
        ASSERT_TRUE(site().started()) << site().error();
        ASSERT_EQ(site().control("reset"), "ok");
        ASSERT_EQ(site_base(), site().base());
    }
};

}  // namespace

// version_value fetches the document on each call: after the box_version control changes the
// document, the very next call already reads 2.9.0.0. An unknown key reads as "".
TEST_F(RemoteDocs, VersionKeysFreshOnEveryCall) {
    EXPECT_EQ(version_value("version/jxbbh"), "2.8.9.3");
    EXPECT_EQ(version_value("version/jxnew"), "修复了\"下载\"问题 and more: 更稳定的插件更新");
    EXPECT_EQ(version_value("version/update"), site().url("/update/JX_box_update.zip"));
    EXPECT_EQ(version_value("version/wotbbh"), "1.24.0.0");
    EXPECT_EQ(version_value("version/wotasia"), "1.24.0.1");
    EXPECT_EQ(version_value("version/nothing"), "");

    ASSERT_EQ(site().control("box_version?v=2.9.0.0"), "ok");
    EXPECT_EQ(version_value("version/jxbbh"), "2.9.0.0");
}

// Both an empty element and a missing element give "" for wotasia, while the other key of the same
// document still reads normally.
TEST_F(RemoteDocs, MissingAndEmptyAsianVersionReadAlike) {
    for (const char* mode : {"empty", "absent"}) {
        ASSERT_EQ(site().control(std::string("wotasia?mode=") + mode), "ok");
        EXPECT_EQ(version_value("version/wotasia"), "") << mode;
        EXPECT_EQ(version_value("version/wotbbh"), "1.24.0.0") << mode;
    }
}

// A 500 answer and a dropped connection (status=0&drop=1) both make the site unreachable, and
// version values then read as "".
TEST_F(RemoteDocs, SiteReachableFollowsTheVersionDocument) {
    EXPECT_TRUE(site_reachable());
    ASSERT_EQ(site().control("fail?path=/wothome/xml/version.xml&status=500"), "ok");
    EXPECT_FALSE(site_reachable());
    EXPECT_EQ(version_value("version/jxbbh"), "");
    ASSERT_EQ(site().control("fail?path=/wothome/xml/version.xml&status=0&drop=1"), "ok");
    EXPECT_FALSE(site_reachable());
    EXPECT_EQ(version_value("version/jxbbh"), "");
}

TEST_F(RemoteDocs, ConfigurationOfTheMainWindow) {
    const SiteConfig c = fetch_site_config();
    EXPECT_TRUE(c.picture.linked);
    EXPECT_EQ(c.picture.shown(), site().url("/wothome/images/avatar.png"));
    EXPECT_EQ(c.picture.link(), site().url("/"));
    // Bytes 1 to 3 of a PNG file's signature spell "PNG", so this checks that the fetched picture
    // is a PNG image.
    EXPECT_EQ(http_request(c.picture.shown()).substr(1, 3), "PNG");
    EXPECT_TRUE(c.group.linked);
    EXPECT_EQ(c.group.shown(), "Tarvel玩家群：123456");
    EXPECT_EQ(c.top_advert.shown(), "新版上线");
    EXPECT_EQ(c.top_advert_width(), 56);
    EXPECT_FALSE(c.privilege.empty());
    EXPECT_TRUE(url_reachable(c.privilege));
}

TEST_F(RemoteDocs, ConfigurationVariants) {
    // HomeAd=__absent removes the group entry, TopAd=AB replaces the top advert text, and wotpl
    // points the privilege link at a path the site does not serve.
    ASSERT_EQ(site().control("config?HomeAd=__absent&TopAd=AB&wotpl=" + site().url("/no/such.exe")), "ok");
    const SiteConfig c = fetch_site_config();
    EXPECT_EQ(c.group.shown(), "");
    EXPECT_FALSE(c.group.linked);
    EXPECT_FALSE(c.top_advert.linked);
    EXPECT_EQ(c.top_advert_width(), 14);
    EXPECT_FALSE(url_reachable(c.privilege));

    // With the configuration document dropped, the raw text is empty, and every parsed field falls
    // back to empty as well.
    ASSERT_EQ(site().control("fail?path=/wothome/xml/config.xml&drop=1"), "ok");
    EXPECT_EQ(fetch_site_config_text(), "");
    const SiteConfig down = fetch_site_config();
    EXPECT_EQ(down.picture.text, "");
    EXPECT_EQ(down.privilege, "");
}
