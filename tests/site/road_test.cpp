// The whole road of a plug-in through the site, as the box walks it with the
// site access layer: catalogue, detail page title, download link, package,
// unpacking, date answer; and the account: captcha, sign-in, user page,
// sign-out, all through the one shared cookie store.
#include <gtest/gtest.h>

#include <filesystem>

#include "site/cookie_store.h"
#include "site/file_downloader.h"
#include "site/http_client.h"
#include "common/text/codepage.h"
#include "common/zip/zip_extract.h"
#include "tests/site/site_env.h"
#include "tests/site/site_form.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }
std::string gbk(const std::string& utf8) { return jx::utf8_to_gbk(utf8); }

// What the box resolves from a download link: the package address.
std::string package_address(const std::string& link) {
    std::string headers;
    HttpOptions o;
    o.no_redirect = true;
    o.returned_headers = &headers;
    http_request(link, o);
    std::string t = text_between(headers, "location: ", "\r\n");
    if (t.find("http") == std::string::npos) t = url_origin(link) + t;
    return t;
}

bool download(const std::string& url, const std::filesystem::path& file) {
    FileDownloader d;
    std::atomic<int> ended{0};
    std::atomic<bool> ok{false};
    FileDownloader::Callbacks cb;
    cb.on_finished = [&](bool good) {
        ok = good;
        ++ended;
    };
    if (!d.start(url, file, cb)) return false;
    d.wait();
    return ended == 1 && ok;
}

}  // namespace

TEST(Road, FromTheCatalogueToAnUnpackedPackageAndItsDate) {
    ASSERT_TRUE(site().started()) << site().error();
    ASSERT_EQ(site().control("reset"), "ok");
    jxtest::TempDir dir;

    // The catalogue, in GBK, with detail and new-window download links.
    const std::string catalogue = http_request(site_url("/wot"));
    ASSERT_NE(catalogue.find(gbk("狙击准星")), std::string::npos);
    EXPECT_NE(catalogue.find("<a href=\"/plus/download.php?aid=1\" target=\"_blank\">"), std::string::npos);
    const std::string detail_path = "/plus/view.php?aid=1";
    ASSERT_NE(catalogue.find(detail_path), std::string::npos);
    EXPECT_EQ(http_request(site_url("/plus/list.php?tid=14")).find(gbk("插件中心")) != std::string::npos, true);

    // The detail page: its first h6 is the title.
    const std::string detail = http_request(site_url(detail_path));
    EXPECT_EQ(text_between(detail, "<h6>", "</h6>"), gbk("狙击准星（高清版）"));
    const std::string link = site_url("/plus/download.php?aid=1");
    ASSERT_NE(detail.find("<a href=\"/plus/download.php?aid=1\" target=\"_blank\">"), std::string::npos);

    // The link answers with a location under /uploads/, percent-escaped UTF-8.
    const std::string address = package_address(link);
    EXPECT_EQ(address.rfind(site().base() + "/uploads/", 0), 0u) << address;
    EXPECT_TRUE(url_reachable(address));
    const std::string name = jx::url_decode(address.substr(address.rfind('/') + 1), true);
    EXPECT_EQ(name, gbk("狙击准星.jxw"));

    // Fetched and unpacked: description, picture and the GBK-named tree.
    const auto package = dir / jx::gbk_to_utf8(name);
    ASSERT_TRUE(download(address, package));
    const auto unpacked = dir / "unpacked";
    ASSERT_EQ(jx::zip::extract_all(package, unpacked), jx::zip::ExtractResult::Ok);
    const std::string info = jxtest::read_bytes(unpacked / "jxwinfo");
    EXPECT_NE(info.find(gbk("版本")), std::string::npos);
    EXPECT_EQ(text_between(info, "<ID>", "</ID>"), "jx_sniper_sight");
    EXPECT_TRUE(std::filesystem::exists(unpacked / "jxwimg.jpg"));
    EXPECT_TRUE(std::filesystem::exists(unpacked / "Files" / "res_mods" / "版本" / "gui" / "crosshair.xml"));
    EXPECT_NE(info.find(gbk("<File Name=\"res_mods\\版本\\gui\\crosshair.xml\"/>")), std::string::npos);

    // The date answer for the package's Url, and an update appearing.
    std::string url = text_between(info, "<Url>", "</Url>");
    url = text_between(url, "<![CDATA[", "]]>");
    ASSERT_NE(url.find(site_base() + "/down/"), std::string::npos) << url;
    const std::string stamp = text_between(info, "<Author>", "</Author>");
    EXPECT_EQ(http_request(site_url("/wot/date.php?url=" + url)), stamp + "|" + link);
    EXPECT_EQ(http_request(site_url("/wot/asiadate.php?url=" + url)), stamp + "|" + link);
    const std::string newer = site().control("stamp?aid=1");
    EXPECT_NE(newer, stamp);
    EXPECT_EQ(text_before(http_request(site_url("/wot/date.php?url=" + url)), "|"), newer);
    // The update's package carries the new stamp.
    ASSERT_TRUE(download(package_address(link), dir / "second.jxw"));
    ASSERT_EQ(jx::zip::extract_all(dir / "second.jxw", dir / "second"), jx::zip::ExtractResult::Ok);
    EXPECT_EQ(text_between(jxtest::read_bytes(dir / "second" / "jxwinfo"), "<Author>", "</Author>"), newer);
}

TEST(Road, RelativeLocationAndForeignPackage) {
    ASSERT_TRUE(site().started());
    jxtest::TempDir dir;
    // A relative target, completed with the link's scheme, host and port.
    const std::string relative = package_address(site_url("/plus/download.php?aid=2"));
    EXPECT_EQ(relative, site_url("/uploads/allinone.jxw"));
    EXPECT_TRUE(url_reachable(relative));

    const std::string wbp = package_address(site_url("/plus/download.php?aid=3"));
    EXPECT_EQ(wbp, site_url("/uploads/voice.wbp"));
    ASSERT_TRUE(download(wbp, dir / "voice.wbp"));
    ASSERT_EQ(jx::zip::extract_all(dir / "voice.wbp", dir / "voice"), jx::zip::ExtractResult::Ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "voice" / "wbpinfo"));
    EXPECT_TRUE(std::filesystem::exists(dir / "voice" / "wbpimg.jpg"));
    EXPECT_TRUE(std::filesystem::exists(dir / "voice" / "Files" / "gui" / "语音说明.txt"));

    // A link that is no plug-in link carries no location.
    EXPECT_EQ(text_between([&] {
                  std::string h;
                  HttpOptions o;
                  o.no_redirect = true;
                  o.returned_headers = &h;
                  http_request(site_url("/wothome/html/help/"), o);
                  return h;
              }(),
                           "location: ", "\r\n"),
              "");
}

TEST(Road, SignInAndOutThroughTheSharedCookieStore) {
    ASSERT_TRUE(site().started());
    CookieStore& store = CookieStore::instance();
    store.clear();

    // Signed out: the user page has no marker.
    const std::string marker = "<span class=\"loginuser\" id=\"islogin\"";
    ASSERT_EQ(marker.size(), 36u);
    EXPECT_EQ(http_request(site_url("/user/index.php")).find(marker), std::string::npos);

    // The captcha sets the site's session cookie in the store.
    const std::string picture = http_request(site_url("/include/vdimgck.php"));
    ASSERT_EQ(picture.substr(1, 3), "PNG");
    const std::string cookie = store.header_for(site_url("/"));
    ASSERT_NE(cookie.find("jx_session="), std::string::npos);
    const std::string code = site().control("captcha", cookie);
    ASSERT_EQ(code.size(), 4u);

    HttpOptions post;
    post.method = 1;
    post.body_text = jxtest::sign_in_body("tarvel", "tank123", code);
    const std::string answer = http_request(site_url("/user/index_do.php"), post);
    EXPECT_NE(answer.find(gbk("成功")), std::string::npos) << jx::gbk_to_utf8(answer);

    // The user page names the player 47 bytes after the marker's start.
    const std::string page = http_request(site_url("/user/index.php"));
    const size_t at = page.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text_before(page.substr(at + 47), "\">"), gbk("Tarvel坦克手"));
    EXPECT_NE(http_request(site_url("/wot")).find(gbk("欢迎您，Tarvel坦克手")), std::string::npos);

    // The sign-in cookie lasts the seven days and is kept in the file.
    bool persistent = false;
    for (const Cookie& c : CookieStore(store.file_path()).list())
        if (c.name == "jx_login") persistent = c.expires > 0;
    EXPECT_TRUE(persistent);

    http_request(site_url("/user/index_do.php?fmdo=login&dopost=exit"));
    EXPECT_EQ(http_request(site_url("/user/index.php")).find(marker), std::string::npos);
    EXPECT_EQ(http_request(site_url("/wot")).find(gbk("欢迎您")), std::string::npos);
    for (const Cookie& c : store.list()) EXPECT_NE(c.name, "jx_login");
}
