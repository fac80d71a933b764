// What the demo site serves beyond the road: sign-in answers, the signed
// update archive, the effect archive, entry-name encodings of the packages,
// its command-line options and failure controls.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "site/cookie_store.h"
#include "site/file_downloader.h"
#include "site/http_client.h"
#include "common/text/codepage.h"
#include "common/update/update_signature.h"
#include "common/zip/zip_extract.h"
#include "jx/build_config.h"
#include "tests/site/site_env.h"
#include "tests/site/site_form.h"

using namespace jx::site;
using jxtest::SiteEnvironment;

JXTEST_SITE_ENVIRONMENT();

namespace {

// Every test of this file uses the one site kept by SiteEnvironment; the DemoSite fixture resets
// it before each test, so controls set by one test do not reach the next.
jxtest::DemoSiteProcess& site() { return SiteEnvironment::site(); }
// The phrases are written here in UTF-8 while the site's answers are searched as raw GBK bytes, so
// each phrase is converted before searching.
std::string gbk(const std::string& utf8) { return jx::utf8_to_gbk(utf8); }

// One central directory record: the name bytes exactly as stored, and whether general-purpose flag
// bit 11 (0x800, the UTF-8 name flag) is set.
struct CentralEntry {
    std::string raw_name;
    bool utf8_flag;
};

// Entries of a zip's central directory, names as stored.
std::vector<CentralEntry> central_entries(const std::string& zip) {
    // Scans for the central directory signature instead of reading the end record; each record has
    // a 46-byte fixed part, with the flags at offset 8 and the name length at offset 28.
    std::vector<CentralEntry> out;
    size_t p = 0;
    // Reads two bytes little-endian: bytes 0x05 0x00 give 5.
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(zip[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    // The p + 46 check keeps the fixed part inside the buffer before its fields are read; after
    // the name, the next find moves past any extra field and comment bytes.
    while ((p = zip.find(std::string("PK\x01\x02", 4), p)) != std::string::npos && p + 46 <= zip.size()) {
        const unsigned flags = u16(p + 8);
        const unsigned name_len = u16(p + 28);
        out.push_back({zip.substr(p + 46, name_len), (flags & 0x800) != 0});
        p += 46 + name_len;
    }
    return out;
}

// The archive against its signature file: the demo key's signature of the
// release, size and SHA-256 it names, and those are the archive's.
bool verify(const std::string& archive, const std::string& sig_file) {
    // Returns false for an unparsable signature file, a libsodium start failure or a key that does
    // not decode.
    const auto sig = jx::update::parse_update_signature(sig_file);
    if (sodium_init() < 0 || !sig) return false;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    size_t len = 0;
    const char* hex = jx::build::kUpdatePublicKeyHex;
    // The hex key has to decode to exactly crypto_sign_PUBLICKEYBYTES bytes; a shorter string
    // leaves len smaller and fails.
    if (sodium_hex2bin(pk, sizeof pk, hex, std::strlen(hex), nullptr, &len, nullptr) != 0 || len != sizeof pk)
        return false;
    std::array<std::uint8_t, 32> sha{};
    crypto_hash_sha256(sha.data(), reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    const std::string message = jx::update::signed_message(sig->version, sig->size, sig->sha256);
    // The signature covers a message built from the file's own version, size and hash, so a valid
    // signature alone does not tie the file to these bytes; the size and SHA-256 comparisons do
    // that.
    return crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), pk) == 0 &&
           sig->size == static_cast<long long>(archive.size()) && sig->sha256 == sha;
}

// The phrase the box would act on: the first of its table that the answer holds.
std::string first_phrase(const std::string& answer_gbk) {
    // Order decides: the first listed phrase found wins, so an answer holding two gives the
    // earlier one, and an answer with none gives "".
    for (const char* phrase : {"验证码错误", "密码不能为空", "帐号已被封停", "帐号已被锁定", "用户名不存在", "密码错误", "成功"})
        if (answer_gbk.find(gbk(phrase)) != std::string::npos) return phrase;
    return "";
}

class DemoSite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site().started()) << site().error();
        // The fixture needs the shared site running, and resets its controls so each test starts
        // from the site's default answers.
        ASSERT_EQ(site().control("reset"), "ok");
    }
};

}  // namespace

TEST_F(DemoSite, SignInAnswersInTheOrderTheBoxChecksThem) {
    struct Row {
        const char* account;
        const char* password;
        const char* captcha;  // "right", "wrong", "empty", "lower"
        const char* phrase;
    };
    const std::vector<Row> rows = {
        {"tarvel", "tank123", "wrong", "验证码错误"},
        {"tarvel", "tank123", "empty", "验证码错误"},
        {"nobody", "", "right", "密码不能为空"},
        {"nobody", "x", "right", "用户名不存在"},
        {"locked", "tank123", "right", "帐号已被锁定"},
        {"tarvel", "tank124", "right", "密码错误"},
        {"tarvel", "tank123", "right", "成功"},
        {"tarvel", "tank123", "lower", "成功"},
        {"special", "p&ss+w0rd 1", "right", "成功"},
        {"坦克兵", "tank123", "right", "成功"},
    };
    CookieStore& store = CookieStore::instance();
    // Each row starts a fresh session, fetches a captcha picture so the site keeps a code for that
    // session's cookie, and reads that code back through the control endpoint.
    for (const Row& r : rows) {
        store.clear();
        http_request(site_url("/include/vdimgck.php"));
        // The captcha control finds the code by the session cookie, so the header comes from the
        // same CookieStore that http_request uses.
        std::string code = site().control("captcha", store.header_for(site_url("/")));
        ASSERT_EQ(code.size(), 4u);
        const std::string mode = r.captcha;
        // Gives a code that differs from the real one whatever it is: "AAAA" becomes "BBBB",
        // anything else becomes "AAAA".
        if (mode == "wrong") code = code == "AAAA" ? "BBBB" : "AAAA";
        if (mode == "empty") code.clear();
        // The lower-case row expects success, so the site compares the code without regard to
        // case.
        if (mode == "lower") std::transform(code.begin(), code.end(), code.begin(), ::tolower);
        HttpOptions post;
        post.method = 1;
        post.body_text = jxtest::sign_in_body(gbk(r.account), gbk(r.password), code);
        const std::string answer = http_request(site_url("/user/index_do.php"), post);
        EXPECT_EQ(first_phrase(answer), r.phrase) << r.account << "/" << r.password << "/" << mode;
        // Checks the session apart from the phrase: the member page holds id="islogin" only after
        // the rows that expect the success phrase.
        const bool signed_in = http_request(site_url("/user/index.php")).find("id=\"islogin\"") != std::string::npos;
        EXPECT_EQ(signed_in, std::string(r.phrase) == "成功") << r.account;
    }
    // Clears the cookies so later tests start without this session.
    store.clear();
}

// One code serves one attempt, even a failed one: the right code with a wrong password gives the
// wrong-password phrase, and reusing it with the right password is refused as a wrong captcha.
TEST_F(DemoSite, ACaptchaAnswersOneAttempt) {
    CookieStore& store = CookieStore::instance();
    store.clear();
    http_request(site_url("/include/vdimgck.php"));
    const std::string code = site().control("captcha", store.header_for(site_url("/")));
    HttpOptions post;
    post.method = 1;
    post.body_text = jxtest::sign_in_body("tarvel", "wrong", code);
    EXPECT_EQ(first_phrase(http_request(site_url("/user/index_do.php"), post)), "密码错误");
    post.body_text = jxtest::sign_in_body("tarvel", "tank123", code);
    EXPECT_EQ(first_phrase(http_request(site_url("/user/index_do.php"), post)), "验证码错误");
    // Once the code is used, the captcha control gives "" (no 200 answer) for this session.
    EXPECT_EQ(site().control("captcha", store.header_for(site_url("/"))), "");
    // A new picture gives a new text for the same session.
    http_request(site_url("/include/vdimgck.php"));
    EXPECT_EQ(site().control("captcha", store.header_for(site_url("/"))).size(), 4u);
    store.clear();
}

TEST_F(DemoSite, UpdateArchiveIsSignedWithTheDemoKey) {
    const std::string zip_url = site().url("/update/JX_box_update.zip");
    const std::string zip = http_request(zip_url);
    const std::string sig = http_request(zip_url + ".sig");
    const auto fields = jx::update::parse_update_signature(sig);
    ASSERT_TRUE(fields.has_value()) << sig;
    EXPECT_EQ(fields->version, "2.9.0.0");
    EXPECT_TRUE(verify(zip, sig));
    // The size remote_file_size reports has to match the bytes a full GET returns.
    EXPECT_EQ(remote_file_size(zip_url), static_cast<long long>(zip.size()));
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "u.zip", zip);
    EXPECT_EQ(jx::zip::extract_all(dir / "u.zip", dir / "out"), jx::zip::ExtractResult::Ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "update-notes.txt"));

    // tampered keeps the archive's size but not its contents, so only the signature check notices.
    ASSERT_EQ(site().control("update?mode=tampered"), "ok");
    EXPECT_EQ(http_request(zip_url).size(), zip.size());
    EXPECT_FALSE(verify(http_request(zip_url), http_request(zip_url + ".sig")));

    ASSERT_EQ(site().control("update?mode=wrongkey"), "ok");
    EXPECT_FALSE(verify(http_request(zip_url), http_request(zip_url + ".sig")));

    // nosig takes the signature file away: a plain GET sees 404 and url_reachable reports false.
    ASSERT_EQ(site().control("update?mode=nosig"), "ok");
    EXPECT_EQ(site().get("/update/JX_box_update.zip.sig"), 404);
    EXPECT_FALSE(url_reachable(zip_url + ".sig"));

    // damaged serves a shorter archive with a signature made for it, so verify passes while
    // extraction fails; a valid signature does not prove a usable archive.
    ASSERT_EQ(site().control("update?mode=damaged"), "ok");
    const std::string damaged = http_request(zip_url);
    EXPECT_LT(damaged.size(), zip.size());
    EXPECT_TRUE(verify(damaged, http_request(zip_url + ".sig")));
    jxtest::write_bytes(dir / "d.zip", damaged);
    EXPECT_NE(jx::zip::extract_all(dir / "d.zip", dir / "damaged"), jx::zip::ExtractResult::Ok);
}

// The effect archive is a zip whose entries are themselves zips; extracting yuncai.dat shows the
// nesting reaches the mod's own files.
TEST_F(DemoSite, EffectArchiveHoldsTheTwelvePackages) {
    const std::string archive = http_request(site().url("/wothome/data/Effect.dat"));
    std::set<std::string> names;
    for (const CentralEntry& e : central_entries(archive)) names.insert(e.raw_name);
    // Comparing sets checks the twelve names regardless of order.
    EXPECT_EQ(names, (std::set<std::string>{"yuncai.dat", "wotweiqi.dat", "wotpaokouyanwu.dat", "wotshitimaoyan.dat",
                                            "wotquwu.dat", "wotjizhong.dat", "wotjihui.dat", "wutijizhong.dat",
                                            "shuyaobai.dat", "danyaobaozha.dat", "wotDongHua.dat", "wotTopAd.dat"}));
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "Effect.dat", archive);
    ASSERT_EQ(jx::zip::extract_all(dir / "Effect.dat", dir / "Effect"), jx::zip::ExtractResult::Ok);
    ASSERT_EQ(jx::zip::extract_all(dir / "Effect" / "yuncai.dat", dir / "mod"), jx::zip::ExtractResult::Ok);
    EXPECT_TRUE(std::filesystem::exists(dir / "mod" / "spaces" / "clouds" / "clouds_off.xml"));
}

TEST_F(DemoSite, PackageEntryNamesInBothEncodings) {
    // aid 1: GBK names without the UTF-8 flag; aid 2: UTF-8 names with it.
    const auto gbk_entries = central_entries(http_request(site_url("/plus/download.php?aid=1")));
    bool saw_gbk = false;
    for (const CentralEntry& e : gbk_entries) {
        // Only names holding the GBK bytes of the phrase are checked; saw_gbk makes the test fail
        // when none is present.
        if (e.raw_name.find(gbk("版本")) == std::string::npos) continue;
        saw_gbk = true;
        EXPECT_FALSE(e.utf8_flag) << e.raw_name;
    }
    EXPECT_TRUE(saw_gbk);
    bool saw_utf8 = false;
    for (const CentralEntry& e : central_entries(http_request(site_url("/uploads/allinone.jxw")))) {
        // The phrase is searched as raw UTF-8 bytes here, so only names stored in UTF-8 match.
        if (e.raw_name.find("版本") == std::string::npos) continue;
        saw_utf8 = true;
        EXPECT_TRUE(e.utf8_flag) << e.raw_name;
    }
    EXPECT_TRUE(saw_utf8);
    // aid 2 has no picture: the installer's default picture is used.
    for (const CentralEntry& e : central_entries(http_request(site_url("/uploads/allinone.jxw"))))
        EXPECT_NE(e.raw_name, "jxwimg.jpg");
}

TEST_F(DemoSite, DetailPagesAndLinksForTitlesAndFailures) {
    // The text between the <h6> tags of aid 4 is 60 bytes long; an unknown aid gives a page with
    // no <h6> at all.
    EXPECT_EQ(text_between(http_request(site_url("/plus/view.php?aid=4")), "<h6>", "</h6>").size(), 60u);
    EXPECT_EQ(http_request(site_url("/plus/view.php?aid=999")).find("<h6>"), std::string::npos);
    std::string headers;
    HttpOptions o;
    o.no_redirect = true;
    o.returned_headers = &headers;
    // no_redirect keeps the first answer's own headers, so the missing location: header shows the
    // site sent no redirect for an unknown aid.
    http_request(site_url("/plus/download.php?aid=999"), o);
    EXPECT_EQ(headers.find("location:"), std::string::npos);
    EXPECT_EQ(http_request(site_url("/wot/date.php?url=http://elsewhere/x.html")), "");
    EXPECT_EQ(http_request(site_url("/down/1.html")).find(gbk("狙击准星")) != std::string::npos, true);
}

TEST_F(DemoSite, DelayedAnswersStillArrive) {
    ASSERT_EQ(site().control("fail?path=/wothome/xml/version.xml&delay_ms=1200"), "ok");
    // The answer delayed by 1.2 s has to arrive whole, so the client's waiting outlasts that
    // delay.
    EXPECT_NE(http_request(site_url("/wothome/xml/version.xml")).find("<jxbbh>"), std::string::npos);
}

TEST(DemoSiteOptions, UpdateFolderRootFilesAndBoxVersion) {
    jxtest::TempDir dir;
    jxtest::write_bytes(dir / "update" / "JX_box.txt", "new box");
    jxtest::write_bytes(dir / "update" / "Config" / "defaults.ini", "[a]\r\nb=1\r\n");
    std::string big(300000, 'x');
    // Every seventh byte varies, so content shifted or cut at any point does not compare equal.
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
    jxtest::write_bytes(dir / "root" / "files" / "big.bin", big);

    // A second site with its own options, apart from the shared one; it ends when other goes out
    // of scope.
    jxtest::DemoSiteProcess other({"--update-dir", (dir / "update").string(), "--root", (dir / "root").string(),
                                   "--box-version", "3.0.0.1"});
    ASSERT_TRUE(other.started()) << other.error();
    std::set<std::string> names;
    for (const CentralEntry& e : central_entries(http_request(other.url("/update/JX_box_update.zip"))))
        names.insert(e.raw_name);
    // The update archive is built from the folder's files, with relative names and forward
    // slashes.
    EXPECT_EQ(names, (std::set<std::string>{"Config/defaults.ini", "JX_box.txt"}));

    EXPECT_EQ(http_request(other.url("/files/big.bin")), big);
    EXPECT_EQ(remote_file_size(other.url("/files/big.bin")), static_cast<long long>(big.size()));
    EXPECT_EQ(other.get("/../../etc/passwd"), 404);
    // A path with .. is refused with 404 even when it would resolve inside the root.
    EXPECT_EQ(other.get("/files/../files/big.bin"), 404);

    std::string body;
    ASSERT_EQ(other.get("/wothome/xml/version.xml", &body), 200);
    // --box-version sets the version the site's version.xml reports.
    EXPECT_NE(body.find("<jxbbh>3.0.0.1</jxbbh>"), std::string::npos);
}
