// The shared cookie store: its own operations, the file it keeps, and the
// cookies that requests send and store through it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "site/cookie_store.h"
#include "site/http_client.h"
#include "tests/site/site_env.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

// The demo site process shared by the whole environment.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }

// An expires of 0 makes a session cookie, one that the file never keeps.
Cookie make(const std::string& domain, const std::string& path, const std::string& name, const std::string& value,
            long long expires = 0, bool secure = false) {
    Cookie c;
    c.domain = domain;
    c.path = path;
    c.name = name;
    c.value = value;
    c.expires = expires;
    c.secure = secure;
    return c;
}

// Now plus 7 × 86400 = 604800 seconds.
long long in_a_week() { return static_cast<long long>(std::time(nullptr)) + 7 * 86400; }

bool contains(const std::vector<Cookie>& list, const std::string& name, const std::string& value) {
    for (const Cookie& c : list)
        if (c.name == name && c.value == value) return true;
    return false;
}

}  // namespace

// The block ends the first store's life before the file is examined. The file must be 0600.
// Reloading brings back only the two cookies with an expiry, keeping domain, path and the secure
// flag.
TEST(CookieStoreFile, PersistentCookiesSurviveSessionCookiesDoNot) {
    jxtest::TempDir dir;
    const auto file = dir / "cookies.txt";
    {
        CookieStore store(file);
        store.set(make("127.0.0.1", "/", "login", "abc", in_a_week()));
        store.set(make("127.0.0.1", "/", "session", "s1"));
        store.set(make(".example.com", "/user", "pref", "zh", in_a_week(), true));
        EXPECT_EQ(store.list().size(), 3u);
        EXPECT_EQ(store.file_path(), file.string());
    }
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CookieStore again(file);
    const auto list = again.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(contains(list, "login", "abc"));
    EXPECT_TRUE(contains(list, "pref", "zh"));
    for (const Cookie& c : list) {
        if (c.name != "pref") continue;
        EXPECT_EQ(c.domain, ".example.com");
        EXPECT_EQ(c.path, "/user");
        EXPECT_TRUE(c.secure);
    }
}

// A cookie's key is host without case, path and name. An expiry in the past (1000) deletes the
// existing cookie. clear empties the file as well, since a new store on it is empty.
TEST(CookieStoreFile, SetReplacesRemoveAndExpiryDelete) {
    jxtest::TempDir dir;
    CookieStore store(dir / "cookies.txt");
    store.set(make("h", "/", "a", "1", in_a_week()));
    store.set(make("H", "/", "a", "2", in_a_week()));  // same key: host without case
    ASSERT_EQ(store.list().size(), 1u);
    EXPECT_EQ(store.list()[0].value, "2");
    store.set(make("h", "/x", "a", "3"));  // another path: another cookie
    EXPECT_EQ(store.list().size(), 2u);
    store.remove("h", "/x", "a");
    EXPECT_EQ(store.list().size(), 1u);
    store.set(make("h", "/", "a", "gone", 1000));  // expiry in the past deletes
    EXPECT_TRUE(store.list().empty());
    store.set(make("h", "/", "b", "1"));
    store.clear();
    EXPECT_TRUE(store.list().empty());
    EXPECT_TRUE(CookieStore(dir / "cookies.txt").list().empty());
}

TEST(CookieStoreFile, CookiesWithControlBytesAreRefused) {
    // A line break or tab in any part would write a second, made-up cookie
    // into the file; such a cookie is not kept at all.
    jxtest::TempDir dir;
    const auto file = dir / "cookies.txt";
    // A value holding a line break followed by tab-separated fields in the file's own layout.
    const std::string injected = "1\n.evil.example\tTRUE\t/\tFALSE\t9999999999\tinjected\tx";
    {
        CookieStore store(file);
        store.set(make("h", "/", "good", "1", in_a_week()));
        // The bad cookies are a value with a line break, a name with a tab, a domain with CR LF, a
        // path with a line break and an empty name; none of them may be kept.
        for (const Cookie& bad : {make("h", "/", "a", injected, in_a_week()), make("h", "/", "b\tc", "1", in_a_week()),
                                  make("h\r\n", "/", "d", "1", in_a_week()), make("h", "/\n", "e", "1", in_a_week()),
                                  make("h", "/", "", "1", in_a_week())})
            store.set(bad);
        ASSERT_EQ(store.list().size(), 1u);
        EXPECT_EQ(store.list()[0].name, "good");
    }
    // Reloading shows that the file holds only the good cookie as well.
    const auto reloaded = CookieStore(file).list();
    ASSERT_EQ(reloaded.size(), 1u);
    EXPECT_EQ(reloaded[0].name, "good");
}

TEST(CookieStoreFile, NoListenerCallOutlivesItsRemoval) {
    // The owner of a listener goes away right after removing it: a call
    // under way on another thread must be over by then, and none may follow.
    jxtest::TempDir dir;
    CookieStore store(dir / "cookies.txt");
    std::atomic<bool> entered{false}, in_call{false};
    std::atomic<int> calls{0};
    const int id = store.add_listener([&](const Cookie&, bool) {
        in_call = true;
        entered = true;
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        in_call = false;
    });
    std::thread writer([&] {
        store.set(make("h", "/", "a", "1"));
        store.set(make("h", "/", "b", "1"));
    });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above waits until the listener is inside its 200 ms sleep, so this removal overlaps
    // a running call. It must return only once that call has ended.
    store.remove_listener(id);
    EXPECT_FALSE(in_call) << "the listener still ran after its removal";
    const int after_removal = calls;
    writer.join();
    // The writer's second set may come after the removal; the count must not grow.
    EXPECT_EQ(calls, after_removal);

    // A listener may remove itself while it is being called.
    int self_calls = 0;
    int self_id = 0;
    // The lambda captures self_id by reference, so it reads the id assigned once add_listener
    // returns.
    self_id = store.add_listener([&](const Cookie&, bool) {
        ++self_calls;
        store.remove_listener(self_id);
    });
    store.set(make("h", "/", "c", "1"));
    store.set(make("h", "/", "d", "1"));
    // Only the first set reaches the listener, because it removed itself during that call.
    EXPECT_EQ(self_calls, 1);
}

TEST(CookieStoreFile, ListenersHearEveryChangeOnce) {
    jxtest::TempDir dir;
    CookieStore store(dir / "cookies.txt");
    std::vector<std::string> heard;
    const int id = store.add_listener([&](const Cookie& c, bool removed) {
        heard.push_back((removed ? "-" : "+") + c.name + "=" + c.value);
        // Reading the store from inside a listener call must not block.
        store.list();  // a listener may read the store
    });
    store.set(make("h", "/", "a", "1"));
    store.set(make("h", "/", "a", "1"));  // no change, no call
    store.set(make("h", "/", "a", "2"));
    store.remove("h", "/", "a");
    store.remove("h", "/", "a");
    store.remove_listener(id);
    store.set(make("h", "/", "b", "1"));
    EXPECT_EQ(heard, (std::vector<std::string>{"+a=1", "+a=2", "-a=2"}));
}

TEST(CookieStoreFile, HeaderForAppliesHostPathAndSecureRules) {
    jxtest::TempDir dir;
    CookieStore store(dir / "cookies.txt");
    store.set(make("site.test", "/", "host", "1"));
    store.set(make(".site.test", "/", "dom", "2"));
    store.set(make("site.test", "/user", "deep", "3"));
    store.set(make("site.test", "/", "safe", "4", 0, true));
    store.set(make("other.test", "/", "other", "5"));
    struct Row {
        const char* url;
        const char* header;
    };
    for (const Row& r : std::vector<Row>{
             {"http://site.test/", "host=1; dom=2"},
             {"http://site.test/user/index.php", "deep=3; host=1; dom=2"},
             {"http://site.test/username", "host=1; dom=2"},
             {"https://site.test/user", "deep=3; host=1; dom=2; safe=4"},
             {"http://www.site.test/", "dom=2"},
             {"http://evilsite.test/", ""},
             {"http://other.test/", "other=5"},
         })
        EXPECT_EQ(store.header_for(r.url), r.header) << r.url;
}

// Skipped are the header, the garbage line, the non-numeric expiry and the expired 1000. The
// #HttpOnly_ prefix is read as a cookie marked http_only.
TEST(CookieStoreFile, BrokenLinesInTheFileAreSkipped) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "cookies.txt",
                        "# Netscape HTTP Cookie File\n"
                        "garbage line\n"
                        "h\tFALSE\t/\tFALSE\tnot-a-number\tx\t1\n"
                        "h\tFALSE\t/\tFALSE\t9999999999\tgood\tyes\n"
                        "#HttpOnly_h\tFALSE\t/\tFALSE\t9999999999\thttponly\t1\n"
                        "h\tFALSE\t/\tFALSE\t1000\told\t1\n");
    CookieStore store(dir / "cookies.txt");
    const auto list = store.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(contains(list, "good", "yes"));
    EXPECT_TRUE(contains(list, "httponly", "1"));
    for (const Cookie& c : list)
        if (c.name == "httponly") EXPECT_TRUE(c.http_only);
}

class SharedStore : public ::testing::Test {
protected:
    // The demo site must be running, and the shared store is emptied so each test starts without
    // cookies.
    void SetUp() override {
        ASSERT_TRUE(site().started()) << site().error();
        CookieStore::instance().clear();
    }
};

TEST_F(SharedStore, LivesInTheUserDataFolder) {
    EXPECT_EQ(CookieStore::instance().file_path(),
              (SiteEnvironment::home() / "data" / "tarvel-box" / "cookies.txt").string());
}

TEST_F(SharedStore, RequestsStoreAndSendTheSitesCookies) {
    CookieStore& store = CookieStore::instance();
    std::vector<std::string> heard;
    std::mutex m;
    const int id = store.add_listener([&](const Cookie& c, bool removed) {
        std::lock_guard lock(m);
        heard.push_back((removed ? "-" : "+") + c.name);
    });
    // The encoded cookies are "keep=1; Max-Age=3600; path=/" and "temp=x; path=/". The first gets
    // an expiry, the second stays a session cookie.
    http_request(site().url("/__control/set_cookie?c=keep%3D1%3B%20Max-Age%3D3600%3B%20path%3D%2F"
                            "&c=temp%3Dx%3B%20path%3D%2F"));
    auto list = store.list();
    EXPECT_TRUE(contains(list, "keep", "1"));
    EXPECT_TRUE(contains(list, "temp", "x"));
    for (const Cookie& c : list) {
        // Without a Domain attribute, the cookie takes the request's host.
        EXPECT_EQ(c.domain, "127.0.0.1");
        if (c.name == "keep") EXPECT_GT(c.expires, 0);
        if (c.name == "temp") EXPECT_EQ(c.expires, 0);
    }

    // Sent back on the next request, and a cookie set by hand (as a web view
    // does) too.
    store.set(make("127.0.0.1", "/", "fromview", "v"));
    // The echo route answers with the request's headers, and text_between cuts out the Cookie
    // line.
    const std::string echo = http_request(site().url("/__control/echo"));
    const std::string cookie_line = text_between(echo, "Cookie: ", "\n");
    EXPECT_NE(cookie_line.find("keep=1"), std::string::npos) << echo;
    EXPECT_NE(cookie_line.find("temp=x"), std::string::npos) << echo;
    EXPECT_NE(cookie_line.find("fromview=v"), std::string::npos) << echo;

    // The site deletes one.
    http_request(site().url("/__control/set_cookie?c=temp%3D%3B%20Max-Age%3D0%3B%20path%3D%2F"));
    // The request just before sent "temp=; Max-Age=0; path=/", which deletes temp.
    list = store.list();
    EXPECT_FALSE(contains(list, "temp", "x"));
    EXPECT_TRUE(contains(list, "keep", "1"));
    store.remove_listener(id);
    // Sorted before comparing, because the order in which the listener hears changes is not
    // asserted.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"+fromview", "+keep", "+temp", "-temp"}));

    // The persistent one is in the file for the next run.
    EXPECT_TRUE(contains(CookieStore(store.file_path()).list(), "keep", "1"));
    // fromview has no expiry, so it never reaches the file.
    EXPECT_FALSE(contains(CookieStore(store.file_path()).list(), "fromview", "v"));
}

TEST_F(SharedStore, CookiesGivenByTheCallerLeaveTheStoreAlone) {
    CookieStore& store = CookieStore::instance();
    store.set(make("127.0.0.1", "/", "stored", "1"));
    HttpOptions o;
    o.cookies = "given=2";
    const std::string echo = http_request(site().url("/__control/echo"), o);
    // When the caller gives cookies, exactly those are sent. Cookies set by the response are not
    // stored either.
    EXPECT_EQ(text_between(echo, "Cookie: ", "\n"), "given=2");
    http_request(site().url("/__control/set_cookie?c=fromsite%3D3"), o);
    EXPECT_FALSE(contains(store.list(), "fromsite", "3"));
}

TEST_F(SharedStore, ConcurrentRequestsLoseNoCookie) {
    // Six threads each set ten cookies. All 6 × 10 = 60 must be in memory and in the file.
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                const std::string name = "c" + std::to_string(t) + "_" + std::to_string(i);
                http_request(site().url("/__control/set_cookie?c=" + name + "%3D1%3B%20Max-Age%3D600"));
            }
        });
    }
    for (auto& th : threads) th.join();
    const auto list = CookieStore::instance().list();
    int found = 0;
    for (int t = 0; t < 6; ++t)
        for (int i = 0; i < 10; ++i) found += contains(list, "c" + std::to_string(t) + "_" + std::to_string(i), "1");
    EXPECT_EQ(found, 60);
    EXPECT_EQ(CookieStore(CookieStore::instance().file_path()).list().size(), 60u);
}
