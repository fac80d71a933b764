// http_request and url_reachable against the demo site: verbs, the headers
// that reach the server, redirects, cookies given by the caller, failures.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "site/file_downloader.h"
#include "site/http_client.h"
#include "tests/site/http_test_server.h"
#include "tests/site/site_env.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

class HttpRequest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site().started()) << site().error();
        ASSERT_EQ(site().control("reset"), "ok");
    }
};

}  // namespace

TEST_F(HttpRequest, MethodNumbersPickTheVerb) {
    struct Row {
        int method;
        const char* verb;
    };
    for (const Row& r : std::vector<Row>{{0, "GET"}, {1, "POST"}, {3, "PUT"}, {4, "OPTIONS"}, {5, "DELETE"},
                                         {8, "GET"}, {-1, "GET"}, {100, "GET"}}) {
        HttpOptions o;
        o.method = r.method;
        const std::string body = http_request(site().url("/__control/echo"), o);
        EXPECT_EQ(body.rfind(std::string(r.verb) + " /__control/echo\n", 0), 0u) << r.method << ": " << body;
    }
    // HEAD: headers of a 200 answer and no body.
    std::string headers;
    HttpOptions head;
    head.method = 2;
    head.returned_headers = &headers;
    EXPECT_EQ(http_request(site().url("/wothome/xml/version.xml"), head), "");
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
}

TEST_F(HttpRequest, DefaultHeadersAndBodyReachTheServer) {
    const std::string url = site().url("/__control/echo?x=1");
    const std::string get = http_request(url);
    EXPECT_TRUE(has_line(get, "Accept: */*")) << get;
    EXPECT_TRUE(has_line(get, "Referer: " + url)) << get;
    EXPECT_TRUE(has_line(get, "Accept-Language: zh-cn")) << get;
    EXPECT_TRUE(has_line(get, std::string("User-Agent: ") + kDefaultUserAgent)) << get;
    EXPECT_EQ(get.find("Content-Type:"), std::string::npos) << get;

    HttpOptions post;
    post.method = 1;
    post.body_text = "userid=a%26b&pwd=1";
    const std::string echoed = http_request(url, post);
    EXPECT_TRUE(has_line(echoed, "Content-Type: application/x-www-form-urlencoded")) << echoed;
    EXPECT_TRUE(has_line(echoed, "Content-Length: 18")) << echoed;
    EXPECT_EQ(echoed.substr(echoed.size() - 18), "userid=a%26b&pwd=1");

    // Body bytes win over the body text.
    post.body_bytes = std::string("\x01\x02\x00\x03", 4);
    const std::string bytes = http_request(url, post);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x01\x02\x00\x03", 4));
}

TEST_F(HttpRequest, ExtraHeadersAndTheirUserAgent) {
    HttpOptions o;
    o.extra_headers = "User-Agent: TestAgent/1.0\r\nX-Demo: 1";
    const std::string body = http_request(site().url("/__control/echo"), o);
    EXPECT_TRUE(has_line(body, "User-Agent: TestAgent/1.0")) << body;
    EXPECT_EQ(body.find(kDefaultUserAgent), std::string::npos) << body;
    EXPECT_TRUE(has_line(body, "X-Demo: 1")) << body;
    EXPECT_TRUE(has_line(body, "Accept: */*")) << body;
}

TEST_F(HttpRequest, AProxyCarriesTheRequest) {
    // The demo site stands in for the proxy: the request for a host that does
    // not exist reaches it (and gets an answer) only through the proxy.
    std::string headers = "untouched";
    HttpOptions o;
    o.proxy = "127.0.0.1:" + std::to_string(site().port());
    o.returned_headers = &headers;
    http_request("http://nothing.invalid/x", o);
    EXPECT_EQ(headers.rfind("HTTP/1.1 404", 0), 0u) << headers;
    headers = "untouched";
    o.proxy.clear();
    http_request("http://nothing.invalid/x", o);
    EXPECT_EQ(headers, "untouched");
}

TEST_F(HttpRequest, UrlWithoutSchemeIsPlainHttp) {
    const std::string url = "127.0.0.1:" + std::to_string(site().port()) + "/__control/echo?q=2";
    const std::string body = http_request(url);
    EXPECT_EQ(body.rfind("GET /__control/echo?q=2\n", 0), 0u) << body;
    // No path at all asks for "/".
    const std::string root = http_request("127.0.0.1:" + std::to_string(site().port()));
    EXPECT_NE(root.find("Tarvel"), std::string::npos);
}

TEST_F(HttpRequest, ReturnedHeadersAreTheRawBlockOfTheAnswer) {
    std::string headers = "untouched";
    HttpOptions o;
    o.no_redirect = true;
    o.returned_headers = &headers;
    const std::string body = http_request(site().url("/plus/download.php?aid=2"), o);
    EXPECT_EQ(headers.rfind("HTTP/1.1 302", 0), 0u) << headers;
    EXPECT_NE(headers.find("\r\nlocation: /uploads/allinone.jxw\r\n"), std::string::npos) << headers;
    EXPECT_EQ(text_between(headers, "location: ", "\r\n"), "/uploads/allinone.jxw");
    EXPECT_NE(headers.substr(headers.size() - 4), "\r\n\r\n");
    EXPECT_FALSE(body.empty());  // the redirect page itself

    // Followed: the package, and the headers of the last answer only.
    HttpOptions follow;
    follow.returned_headers = &headers;
    const std::string package = http_request(site().url("/plus/download.php?aid=2"), follow);
    EXPECT_EQ(package.substr(0, 2), "PK");
    EXPECT_EQ(headers.rfind("HTTP/1.1 200", 0), 0u) << headers;
    EXPECT_EQ(headers.find("location:"), std::string::npos) << headers;
}

TEST_F(HttpRequest, RedirectsLeaveNeitherHttpNorHttps) {
    for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        std::string headers = "untouched";
        HttpOptions o;
        o.returned_headers = &headers;
        EXPECT_EQ(http_request(site().url(std::string("/__control/redirect?to=") + target), o), "") << target;
        EXPECT_EQ(headers, "untouched") << target;
    }
    // An ordinary redirect inside the site is followed.
    const std::string to = site().url("/wothome/xml/version.xml");
    EXPECT_NE(http_request(site().url("/__control/redirect?to=" + to)).find("<jxbbh>"), std::string::npos);
    // Only http and https are requested at all.
    EXPECT_EQ(http_request("file:///etc/passwd"), "");
}

TEST_F(HttpRequest, CookiesGivenByTheCallerReplaceTheStore) {
    // The site sets cookies; with the caller's cookies, the answer's cookies
    // are merged into them and the caller's text is what the site sees.
    std::string returned = "untouched";
    HttpOptions o;
    o.cookies = "a=1; b=2";
    o.returned_cookies = &returned;
    http_request(site().url("/__control/set_cookie?c=b%3D3%3B%20path%3D%2F&c=c%3Ddeleted"), o);
    EXPECT_EQ(returned, "b=3; a=1");

    o.merge_cookies = false;
    http_request(site().url("/__control/set_cookie?c=b%3D3%3B%20path%3D%2F&c=c%3Ddeleted"), o);
    EXPECT_EQ(returned, "b=3; c=deleted");

    HttpOptions echo;
    echo.cookies = "k=v";
    const std::string body = http_request(site().url("/__control/echo"), echo);
    EXPECT_TRUE(has_line(body, "Cookie: k=v")) << body;

    // Without the argument the answer's cookies are returned unmerged.
    HttpOptions plain;
    plain.returned_cookies = &returned;
    http_request(site().url("/__control/set_cookie?c=x%3D9"), plain);
    EXPECT_EQ(returned, "x=9");
}

TEST_F(HttpRequest, ASessionKeepsItsConnectionAndNothingElse) {
    auto port_of = [](const std::string& echo) {
        const size_t at = echo.find("\nREMOTE_PORT: ");
        return at == std::string::npos ? std::string() : echo.substr(at + 14, echo.find('\n', at + 1) - at - 14);
    };
    const std::string echo = site().url("/__control/echo");
    // Single requests each open a connection of their own.
    const std::string lone = port_of(http_request(echo));
    ASSERT_FALSE(lone.empty());
    EXPECT_NE(port_of(http_request(echo)), lone);

    HttpSession session;
    // The caller's cookies and a cookie the answer sets stay with the request
    // that had them.
    HttpOptions own;
    own.cookies = "k=v";
    std::string returned;
    own.returned_cookies = &returned;
    EXPECT_EQ(session.request(site().url("/__control/set_cookie?c=x%3D9"), own), "ok");
    EXPECT_EQ(returned, "x=9; k=v");
    const std::string first = session.request(echo);
    const std::string second = session.request(echo);
    ASSERT_FALSE(port_of(first).empty()) << first;
    EXPECT_EQ(port_of(second), port_of(first));
    EXPECT_EQ(first.find("k=v"), std::string::npos) << first;
    EXPECT_EQ(first.find("x=9"), std::string::npos) << first;
    // Everything else is as a single request has it.
    const std::vector<std::string> lines{"Accept: */*", "Accept-Language: zh-cn", "Referer: " + echo};
    for (const std::string& line : lines)
        EXPECT_TRUE(has_line(second, line)) << line << "\n" << second;

    // A second session has a connection of its own.
    HttpSession other;
    EXPECT_NE(port_of(other.request(echo)), port_of(first));
}

TEST_F(HttpRequest, FailuresGiveEmptyBytesAndKeepOutArguments) {
    ASSERT_EQ(site().control("fail?path=/wot&drop=1"), "ok");
    std::string headers = "keep";
    std::string cookies = "keep too";
    HttpOptions o;
    o.returned_headers = &headers;
    o.returned_cookies = &cookies;
    EXPECT_EQ(http_request(site().url("/wot"), o), "");
    EXPECT_EQ(headers, "keep");
    EXPECT_EQ(cookies, "keep too");

    // Nobody listening.
    jxtest::DemoSiteProcess other;
    ASSERT_TRUE(other.started());
    const std::string dead = other.url("/wot");
    other.stop();
    EXPECT_EQ(http_request(dead, o), "");
    EXPECT_EQ(headers, "keep");
    EXPECT_EQ(http_request("http://nothing.invalid/x", o), "");
    EXPECT_EQ(http_request("", o), "");
    // A line break in the address (from a site answer) never becomes a header.
    EXPECT_EQ(http_request(site().url("/__control/echo?a=1\r\nX-Injected: 1"), o), "");
    EXPECT_EQ(headers, "keep");
}

TEST_F(HttpRequest, ErrorAnswersStillGiveTheirBody) {
    std::string headers;
    HttpOptions o;
    o.returned_headers = &headers;
    const std::string body = http_request(site().url("/no/such/page"), o);
    EXPECT_EQ(headers.rfind("HTTP/1.1 404", 0), 0u);
    EXPECT_FALSE(body.empty());
}

TEST(UrlReachable, OnlyAnAnswerOf200Counts) {
    ASSERT_TRUE(site().started());
    ASSERT_EQ(site().control("fail?path=/wot&status=500"), "ok");
    struct Row {
        std::string url;
        bool reachable;
    };
    const std::vector<Row> rows = {
        {site().url("/wothome/xml/version.xml"), true},
        {site().url("/plus/download.php?aid=2"), true},  // redirects to the package
        {site().url("/no/such/file.jxw"), false},        // 404
        {site().url("/wot"), false},                     // 500
        {"http://nothing.invalid/x.jxw", false},
        {"", false},
    };
    for (const Row& r : rows) EXPECT_EQ(url_reachable(r.url), r.reachable) << r.url;
    site().control("reset");
}

TEST(HttpConcurrency, RequestsFromManyThreadsAtOnce) {
    ASSERT_TRUE(site().started());
    const std::string expected = http_request(site().url("/wothome/xml/version.xml"));
    ASSERT_FALSE(expected.empty());
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                if (http_request(site().url("/wothome/xml/version.xml")) != expected) ++bad;
                std::string returned;
                HttpOptions o;
                o.returned_cookies = &returned;
                const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
                http_request(site().url("/__control/set_cookie?c=" + name + "%3D1"), o);
                if (returned != name + "=1") ++bad;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

TEST(HttpLimits, AnAnswerThatNeverEndsFailsTheRequest) {
    jxtest::TinyHttpServer server(jxtest::TinyHttpServer::Mode::Endless);
    ASSERT_GT(server.port(), 0);
    std::string headers = "keep";
    HttpOptions o;
    o.returned_headers = &headers;
    EXPECT_EQ(http_request("http://127.0.0.1:" + std::to_string(server.port()) + "/endless", o), "");
    EXPECT_EQ(headers, "keep");
    // It was cut off after the body limit, long before the time-out.
    EXPECT_GE(server.body_bytes_sent(), 64LL * 1024 * 1024 - 4 * 1024 * 1024);
}

TEST(HttpLimits, AnExceptionOfTheDownloadsReceiverFailsTheDownload) {
    jxtest::TinyHttpServer server(jxtest::TinyHttpServer::Mode::Ok);
    ASSERT_GT(server.port(), 0);
    jxtest::TempDir dir;
    FileDownloader downloader;
    std::promise<bool> finished;
    FileDownloader::Callbacks callbacks;
    callbacks.on_size = [](long long) { throw std::runtime_error("receiver failed"); };
    callbacks.on_finished = [&finished](bool ok) { finished.set_value(ok); };
    ASSERT_TRUE(downloader.start("http://127.0.0.1:" + std::to_string(server.port()) + "/f", dir / "f", callbacks));
    auto result = finished.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    downloader.wait();
}

TEST(HttpAddress, TheQueryIsKeptWhenTheUrlHasNoPathOrNoPort) {
    // What reaches the server: directly, and through a proxy for hosts
    // without a port (the proxy sees the whole address).
    jxtest::TinyHttpServer server(jxtest::TinyHttpServer::Mode::Ok);
    ASSERT_GT(server.port(), 0);
    const std::string here = "127.0.0.1:" + std::to_string(server.port());
    struct Row {
        std::string url;
        bool through_proxy;
        std::string request_line;
    };
    const std::vector<Row> rows = {
        {"http://" + here + "?page=2", false, "GET /?page=2 HTTP/1.1"},
        {here + "?page=2", false, "GET /?page=2 HTTP/1.1"},
        {"http://" + here + "/a/b.php?x=1&y=%41#part", false, "GET /a/b.php?x=1&y=%41 HTTP/1.1"},
        {"http://" + here + "/a b?q=中", false, "GET /a%20b?q=%E4%B8%AD HTTP/1.1"},
        {"http://" + here, false, "GET / HTTP/1.1"},
        {"http://nothing.invalid?x=1", true, "GET http://nothing.invalid/?x=1 HTTP/1.1"},
        {"nothing.invalid?x=1", true, "GET http://nothing.invalid/?x=1 HTTP/1.1"},
        {"http://nothing.invalid:8081?x=1", true, "GET http://nothing.invalid:8081/?x=1 HTTP/1.1"},
        {"nothing.invalid/a?x=1", true, "GET http://nothing.invalid/a?x=1 HTTP/1.1"},
    };
    for (const Row& r : rows) {
        HttpOptions o;
        if (r.through_proxy) o.proxy = here;
        const size_t before = server.request_lines().size();
        EXPECT_EQ(http_request(r.url, o), "ok") << r.url;
        const auto lines = server.request_lines();
        ASSERT_EQ(lines.size(), before + 1) << r.url;
        EXPECT_EQ(lines.back(), r.request_line) << r.url;
    }
    // Other schemes are never requested.
    EXPECT_EQ(http_request("ftp://" + here + "/x"), "");
}
