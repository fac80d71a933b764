// The management page opening a registry of many records (parse, page fill,
// five date queries off the GUI thread, every slot in its state) against a
// baseline of a bare pugixml parse of the same file plus five sequential
// libcurl GETs of the same date addresses. Both against the demo site.
// Prints the times and the ratio (ours / baseline). Run by hand:
//   bench_plugins [--records 10000] [--runs 5]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "box/plugins/management_page.h"
#include "box/site/http_client.h"
#include "common/package/registry.h"
#include "common/text/codepage.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace jx::box::plugins;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

size_t keep(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int records = 10000;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) records = std::max(5, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
    }
    jxtest::set_test_environment();  // offscreen widgets, where the demo site's program is
    QApplication app(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    jxtest::DemoSiteProcess site;
    if (!site.started()) {
        std::fprintf(stderr, "demo site: %s\n", site.error().c_str());
        return 1;
    }
    jxtest::TempDir dir;
    const stdfs::path game = dir.path() / "game";
    jx::registry::Registry reg;
    reg.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>");
    for (int i = 1; i <= records; ++i) {
        jx::registry::Record r;
        r.id = "plugin" + std::to_string(i);
        r.type = "0";
        r.name = jx::utf8_to_gbk("插件" + std::to_string(i));
        r.version = "1.24.0.0";
        r.author = "2024-04-0" + std::to_string(i % 9 + 1);
        r.url = site.base() + "/down/" + std::to_string(i % 4 + 1) + ".html";
        r.summary = jx::utf8_to_gbk("一个很普通的插件说明");
        r.image = (game / "res_jxw" / "images" / (r.id + ".jpg")).string();
        r.files = {"res_mods\\1.24.0.0\\gui\\" + r.id + ".swf", "mods\\1.24.0.0\\" + r.id + ".wotmod"};
        reg.append(r);
    }
    reg.save(game);
    const stdfs::path file = game / "res_jxw" / "list.xml";
    std::printf("registry: %d records, %lld bytes\n", records, static_cast<long long>(stdfs::file_size(file)));

    QWidget container;
    container.resize(878, 601);
    ManagementServices s;
    s.place = [&] { return Place{game, "1.24.0.0"}; };
    s.date_source.site_base = site.base();
    s.date_source.http_get = [](const std::string& a) { return jx::site::http_request(a); };
    auto* page = new ManagementPage(s, &container);

    std::vector<double> ours, base, parse_ours, parse_bare, gets_ours;
    for (int run = 0; run < runs; ++run) {
        auto t0 = Clock::now();
        page->open();
        while (page->queries_pending()) QTest::qWait(1);
        ours.push_back(seconds_since(t0));

        t0 = Clock::now();
        pugi::xml_document doc;
        doc.load_file(file.c_str());
        int k = 0;
        for (pugi::xml_node p = doc.child("jxwList").first_child(); p && k < 5; p = p.next_sibling(), ++k) {
            const std::string url = site.base() + "/wot/date.php?url=" + jx::url_encode(p.child_value("Url"));
            CURL* h = curl_easy_init();
            std::string body;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
            curl_easy_perform(h);
            curl_easy_cleanup(h);
        }
        base.push_back(seconds_since(t0));

        // The parts: the parse alone on both sides, our five GETs one after
        // another.
        t0 = Clock::now();
        jx::registry::Registry alone;
        alone.open(game, false);
        parse_ours.push_back(seconds_since(t0));
        t0 = Clock::now();
        pugi::xml_document bare;
        bare.load_file(file.c_str());
        parse_bare.push_back(seconds_since(t0));
        t0 = Clock::now();
        for (int i = 1; i <= 5; ++i)
            jx::site::http_request(site.base() + "/wot/date.php?url=" +
                                   jx::url_encode(site.base() + "/down/" + std::to_string(i % 4 + 1) + ".html"));
        gets_ours.push_back(seconds_since(t0));
    }
    const double a = median(ours), b = median(base);
    std::printf("page fill (parse, first page, 5 date queries): %.4f s; pugixml parse + 5 curl GETs: %.4f s; ratio %.2f\n",
                a, b, a / b);
    std::printf("  parts: registry parse %.4f s (bare pugixml %.4f s); five sequential http_request %.4f s\n",
                median(parse_ours), median(parse_bare), median(gets_ours));
    curl_global_cleanup();
    return 0;
}
