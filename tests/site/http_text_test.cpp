// Request header text, cookie texts, URL pieces and text helpers of the
// box's HTTP layer: the parts that need no server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "site/http_client.h"
#include "site/remote_docs.h"
#include "common/text/codepage.h"

using namespace jx::site;

TEST(RequestHeaders, PostWithoutExtraHeadersSendsExactlyTheDefaults) {
    EXPECT_EQ(build_request_headers("http://h/x?a=1", 1, "", std::nullopt),
              "Accept: */*\r\nReferer: http://h/x?a=1\r\nAccept-Language: zh-cn\r\n"
              "Content-Type: application/x-www-form-urlencoded");
}

TEST(RequestHeaders, MethodsOutOfRangeAreGet) {
    const std::string get = build_request_headers("http://h/", 0, "", std::nullopt);
    EXPECT_EQ(get, "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn");
    EXPECT_EQ(build_request_headers("http://h/", 8, "", std::nullopt), get);
    EXPECT_EQ(build_request_headers("http://h/", -1, "", std::nullopt), get);
}

TEST(RequestHeaders, ContainmentTestsAreExact) {
    // An existing Referer line is kept alone; the same word in lower case is
    // not recognised and gets the default line too.
    EXPECT_EQ(build_request_headers("http://h/", 0, "Referer: http://other/", std::nullopt),
              "Referer: http://other/\r\nAccept: */*\r\nAccept-Language: zh-cn");
    EXPECT_EQ(build_request_headers("http://h/", 0, "referer: http://other/", std::nullopt),
              "referer: http://other/\r\nAccept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn");
    EXPECT_EQ(build_request_headers("http://h/", 1, "Accept: text/html\r\nContent-Type: text/plain", std::nullopt),
              "Accept: text/html\r\nContent-Type: text/plain\r\nReferer: http://h/\r\nAccept-Language: zh-cn");
}

TEST(RequestHeaders, CookiesGivenByTheCaller) {
    EXPECT_EQ(build_request_headers("http://h/", 0, "", std::string("a=1; b=2")),
              "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn\r\nCookie: a=1; b=2");
    EXPECT_EQ(build_request_headers("http://h/", 0, "", std::string("Cookie: a=1")),
              "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn\r\nCookie: a=1");
    EXPECT_EQ(build_request_headers("http://h/", 0, "", std::string()),
              "Accept: */*\r\nReferer: http://h/\r\nAccept-Language: zh-cn");
}

TEST(ResponseCookies, SetCookieLinesGiveNameValuePairs) {
    EXPECT_EQ(cookies_from_headers("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"), "a=1; b=2");
    EXPECT_EQ(cookies_from_headers("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"), "");
    // Only the exact header name counts.
    EXPECT_EQ(cookies_from_headers("HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nSet-Cookie:  c=3 \r\n"), "c=3");
}

TEST(MergeCookies, NewValuesWinAndDeletedOnesGo) {
    struct Row {
        const char* old_cookies;
        const char* new_cookies;
        const char* merged;
    };
    const std::vector<Row> rows = {
        {"a=1; b=2", "b=3; c=deleted", "b=3; a=1"},
        {"a=1", "", "a=1"},
        {"", "x=9", "x=9"},
        {"a=1; a=1", "b=2", "b=2; a=1"},
        {"a=1;b = 2", "c=3; c=3", "c=3; a=1; b=2"},
        {"s=deleted", "", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(merge_cookies(r.old_cookies, r.new_cookies), r.merged) << r.old_cookies << " + " << r.new_cookies;
}

TEST(UrlPieces, HostPortAndPath) {
    struct Row {
        const char* url;
        const char* host;
        const char* host_port;
        int port;
        const char* path;
    };
    const std::vector<Row> rows = {
        {"host/a", "host", "host", 80, "/a"},
        {"https://Example.com:8443/x?y=1", "example.com", "example.com:8443", 8443, "/x?y=1"},
        {"http://example.com", "example.com", "example.com", 80, "/"},
        {"HTTPS://example.com/A/B", "example.com", "example.com", 443, "/A/B"},
        {"http://127.0.0.1:18080/plus/view.php?aid=3", "127.0.0.1", "127.0.0.1:18080", 18080,
         "/plus/view.php?aid=3"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(url_host(r.url), r.host) << r.url;
        EXPECT_EQ(url_host(r.url, true), r.host_port) << r.url;
        EXPECT_EQ(url_port(r.url), r.port) << r.url;
        EXPECT_EQ(url_path(r.url), r.path) << r.url;
    }
}

TEST(UrlPieces, SiteRoot) {
    EXPECT_EQ(url_site_root("http://www.example.com:8080/plus/download.php?aid=1"), "http://www.example.com");
    EXPECT_EQ(url_site_root("https://example.com/x"), "https://example.com");
    EXPECT_EQ(url_site_root("mms://media.example.com/stream"), "mms://media.example.com");
    EXPECT_EQ(url_site_root("not a url"), "");
    EXPECT_EQ(url_site_root(""), "");
}

TEST(UrlPieces, OriginKeepsANamedPort) {
    EXPECT_EQ(url_origin("http://127.0.0.1:18080/plus/download.php?aid=2"), "http://127.0.0.1:18080");
    EXPECT_EQ(url_origin("https://example.com/x"), "https://example.com");
    EXPECT_EQ(url_origin("not a url"), "");
}

TEST(TextHelpers, Between) {
    EXPECT_EQ(text_between("x<img>p.jpg</img>y", "<img>", "</img>"), "p.jpg");
    EXPECT_EQ(text_between("x<img>p.jpg", "<img>", "</img>"), "");
    EXPECT_EQ(text_between("x<img>p.jpg</img>y", "<IMG>", "</img>"), "");
    EXPECT_EQ(text_between("x<img>p.jpg</img>y", "<IMG>", "</IMG>", 1, true), "p.jpg");
    EXPECT_EQ(text_between("<a>1</a><a>2</a>", "<a>", "</a>", 2), "2");
    EXPECT_EQ(text_between("<a>1</a>", "<a>", "</a>", 0), "1");
    EXPECT_EQ(text_between("<a>1</a>", "<a>", "</a>", 100), "");
    EXPECT_EQ(text_between("id=\"v\"", "id=#引号", "#引号"), "v");
    EXPECT_EQ(text_between("<b></b>", "<b>", "</b>"), "");
}

TEST(TextHelpers, Before) {
    EXPECT_EQ(text_before("abc|def|g", "|"), "abc");
    EXPECT_EQ(text_before("abc|def|g", "|", 5), "abc|def");
    EXPECT_EQ(text_before("abc|def|g", "|", 0), "abc");
    EXPECT_EQ(text_before("abcDEF", "def", 1, true), "abc");
    EXPECT_EQ(text_before("abc", "x"), "");
}

TEST(UrlDecode, Utf8EscapesBecomeGbk) {
    const std::string zhong_gbk = "\xD6\xD0";  // 中
    EXPECT_EQ(jx::url_decode("%E4%B8%AD.jxw", true), zhong_gbk + ".jxw");
    EXPECT_EQ(jx::url_decode("%e4%b8%ad.jxw", true), zhong_gbk + ".jxw");
    EXPECT_EQ(jx::url_decode("a+b%20c", false), "a+b c");
    EXPECT_EQ(jx::url_decode("100%", false), "100%");
    EXPECT_EQ(jx::url_decode("%zz%4", false), "%zz%4");
}

TEST(SiteBase, EnvironmentOverridesAndTrailingSlashGoes) {
    setenv("JXBOX_SITE_BASE", "http://127.0.0.1:1234//", 1);
    EXPECT_EQ(site_base(), "http://127.0.0.1:1234");
    EXPECT_EQ(site_url("/wot"), "http://127.0.0.1:1234/wot");
    unsetenv("JXBOX_SITE_BASE");
    EXPECT_FALSE(site_base().empty());
    EXPECT_NE(site_base().back(), '/');
}

TEST(VersionDocument, KeysAndMissingElements) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<version><jxbbh>2.8.9.3</jxbbh>"
        "<jxnew>修复了\"下载\"问题 and more</jxnew><wotbbh>1.24.0.0</wotbbh><wotasia></wotasia></version>";
    EXPECT_EQ(version_value_in(doc, "version/jxbbh"), "2.8.9.3");
    EXPECT_EQ(version_value_in(doc, "version/jxnew"), "修复了\"下载\"问题 and more");
    EXPECT_EQ(version_value_in(doc, "version/@3"), "1.24.0.0");
    // An empty and a missing wotasia read alike.
    EXPECT_EQ(version_value_in(doc, "version/wotasia"), "");
    const std::string without = "<version><jxbbh>1</jxbbh></version>";
    EXPECT_EQ(version_value_in(without, "version/wotasia"), "");
    EXPECT_EQ(version_value_in(doc, "other/jxbbh"), "");
    EXPECT_EQ(version_value_in("<html><body>404</body>", "version/jxbbh"), "");
    EXPECT_EQ(version_value_in("", "version/jxbbh"), "");
}

TEST(VersionDocument, ChineseCodePageDocumentReadsAsUtf8) {
    const std::string doc = "<?xml version=\"1.0\" encoding=\"gb2312\"?><version><jxnew>" +
                            jx::utf8_to_gbk("新版本") + "</jxnew></version>";
    EXPECT_EQ(version_value_in(doc, "version/jxnew"), "新版本");
}

TEST(SiteConfigDocument, CaptionsLinksAndWidth) {
    const SiteConfig c = parse_site_config(
        "<config><img>http://h/a.png|http://h/link</img><HomeAd>Tarvel玩家群：123456</HomeAd>"
        "<TopAd>四个汉字|http://h/ad</TopAd><wotpl></wotpl></config>");
    EXPECT_TRUE(c.picture.linked);
    EXPECT_EQ(c.picture.shown(), "http://h/a.png");
    EXPECT_EQ(c.picture.link(), "http://h/link");
    EXPECT_FALSE(c.group.linked);
    EXPECT_EQ(c.group.shown(), "Tarvel玩家群：123456");
    EXPECT_EQ(c.group.link(), "");
    EXPECT_TRUE(c.top_advert.linked);
    EXPECT_EQ(c.top_advert.shown(), "四个汉字");
    EXPECT_EQ(c.top_advert_width(), 56);
    EXPECT_EQ(c.privilege, "");

    const SiteConfig plain = parse_site_config("<TopAd>AB中</TopAd><HomeAd>群|</HomeAd>");
    EXPECT_FALSE(plain.top_advert.linked);
    EXPECT_EQ(plain.top_advert_width(), 28);
    // A "|" without a second field still marks the label as linked.
    EXPECT_TRUE(plain.group.linked);
    EXPECT_EQ(plain.group.shown(), "群");
    EXPECT_EQ(plain.group.link(), "");

    const SiteConfig empty = parse_site_config("");
    EXPECT_EQ(empty.top_advert.shown(), "");
    EXPECT_FALSE(empty.picture.linked);
}

TEST(SiteRule, SchemeHostAndPortExactlyNeverText) {
    const struct {
        const char* site;
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080/uploads/a.jxw", true},
        {"http://127.0.0.1:18080", "HTTP://127.0.0.1:18080/plus/download.php?aid=1", true},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18081/uploads/a.jxw", false},        // another port
        {"http://127.0.0.1:18080", "http://localhost:18080/uploads/a.jxw", false},        // another name
        {"http://127.0.0.1:18080", "https://127.0.0.1:18080/uploads/a.jxw", false},       // another scheme on a port
        {"http://127.0.0.1:18080", "http://evil.test/127.0.0.1:18080/uploads/a.jxw", false},
        {"http://127.0.0.1:18080", "http://evil.test/?http://127.0.0.1:18080/plus/download.php?", false},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080@evil.test/uploads/a.jxw", false},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080.evil.test/uploads/a.jxw", false},
        {"http://127.0.0.1:18080", "sftp://127.0.0.1:18080/a.jxw", false},
        {"http://127.0.0.1:18080", "/uploads/a.jxw", false},
        {"http://127.0.0.1:18080", "", false},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080/a b.jxw", false},
        {"http://www.Site.test", "http://WWW.site.test/uploads/a.jxw", true},             // host without case
        {"http://www.site.test", "https://www.site.test/uploads/a.jxw", true},            // http site, https copy
        {"https://www.site.test", "http://www.site.test/uploads/a.jxw", false},           // https is never left
        {"https://www.site.test", "https://www.site.test:443/uploads/a.jxw", true},
        {"https://www.site.test", "https://www.site.test:8443/uploads/a.jxw", false},
        {"http://www.site.test", "http://www.site.test:80/uploads/a.jxw", true},
    };
    for (const auto& c : cases) EXPECT_EQ(jx::site::on_site(c.url, c.site), c.allowed) << c.site << " | " << c.url;
}

TEST(SiteRule, TheSiteBaseOfTheEnvironment) {
    const char* old = std::getenv("JXBOX_SITE_BASE");
    const std::string kept = old ? old : "";
    ::setenv("JXBOX_SITE_BASE", "http://127.0.0.1:18090/", 1);
    EXPECT_TRUE(jx::site::on_site("http://127.0.0.1:18090/wothome/data/Effect.dat"));
    EXPECT_FALSE(jx::site::on_site("http://127.0.0.1:18091/wothome/data/Effect.dat"));
    if (old) ::setenv("JXBOX_SITE_BASE", kept.c_str(), 1);
    else ::unsetenv("JXBOX_SITE_BASE");
}
