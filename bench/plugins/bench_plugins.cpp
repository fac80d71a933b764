// Three measurements of the plug-in area against plain baselines, all against
// the demo site in the same run:
//   - the management page opening a registry of many records (parse, page
//     fill, five date queries off the GUI thread, every slot in its state)
//     against a bare pugixml parse of the same file plus five sequential
//     libcurl GETs of the same date addresses;
//   - count_updates over a registry of 500 queryable records (date queries
//     side by side, at most 8 at once) against 500 sequential libcurl GETs of
//     the same addresses; on loopback, and once more with the site answering
//     each date query after a delay, as a distant site does;
//   - memory of the process (RSS, PSS, peak RSS) with the page open on the
//     large registry against the same process before it opened.
// Prints the times, the sizes and the ratios (ours / baseline). Run by hand:
//   bench_plugins [--records 10000] [--runs 5] [--queries 500] [--delay-ms 10]
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <curl/curl.h>
#include <pugixml.hpp>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "box/plugins/management_page.h"
#include "box/plugins/plugin_updates.h"
#include "site/http_client.h"
#include "common/package/registry.h"
#include "common/text/codepage.h"
#include "tests/site/demosite_process.h"
#include "tests/support/temp_dir.h"
#include "bench/support/bench_support.h"

namespace stdfs = std::filesystem;
using Clock = jxbench::Clock;
using namespace jxbench;
using namespace jx::box::plugins;

namespace {

size_t keep(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// One plain GET with a handle of its own, as the baselines make them.
void curl_get(const std::string& url) {
    CURL* h = curl_easy_init();
    std::string body;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(h);
    curl_easy_cleanup(h);
}

// A registry of `count` records, every one with a Url under the site's
// download area (so queryable), with Authors (the plug-in's date) of their
// own, so that the site's answers hold updates.
void write_registry(const stdfs::path& game, const std::string& base, int count) {
    jx::registry::Registry reg;
    reg.load("<?xml version=\"1.0\" encoding=\"UTF-8\"?><jxwList/>");
    for (int i = 1; i <= count; ++i) {
        jx::registry::Record r;
        r.id = "plugin" + std::to_string(i);
        r.type = "0";
        r.name = jx::utf8_to_gbk("插件" + std::to_string(i));
        r.version = "1.24.0.0";
        r.author = "2024-04-0" + std::to_string(i % 9 + 1);
        r.url = base + "/down/" + std::to_string(i % 4 + 1) + ".html";
        r.summary = jx::utf8_to_gbk("一个很普通的插件说明");
        r.image = (game / "res_jxw" / "images" / (r.id + ".jpg")).string();
        r.files = {"res_mods\\1.24.0.0\\gui\\" + r.id + ".swf", "mods\\1.24.0.0\\" + r.id + ".wotmod"};
        reg.append(r);
    }
    stdfs::create_directories(game);
    if (!reg.save(game)) {
        std::fprintf(stderr, "cannot write the registry in %s\n", game.c_str());
        std::exit(1);
    }
}

// Connections the kernel dropped because a listening socket's queue was full
// (TcpExt ListenOverflows, for the whole machine): a client then waits a
// second for its connection to be tried again.
long listen_overflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "ListenOverflows") return std::atol(value.c_str());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int records = 10000;
    int runs = 5;
    int queries = 500;
    int delay_ms = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--records")) records = std::max(5, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--queries")) queries = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--delay-ms")) delay_ms = std::max(0, std::atoi(argv[i + 1]));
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
    write_registry(game, site.base(), records);
    const stdfs::path file = game / "res_jxw" / "list.xml";
    std::printf("registry: %d records, %lld bytes\n", records, static_cast<long long>(stdfs::file_size(file)));

    QWidget container;
    container.resize(878, 601);
    ManagementServices s;
    s.place = [&] { return Place{game, "1.24.0.0"}; };
    s.date_source.site_base = site.base();
    s.date_source.http_get = [](const std::string& a) { return jx::site::http_request(a); };
    s.date_source.open_getter = [] {
        auto session = std::make_shared<jx::site::HttpSession>();
        return DateSource::HttpGet([session](const std::string& a) { return session->request(a); });
    };
    auto* page = new ManagementPage(s, &container);

    // The process before the page first opens: the registry writer's memory
    // handed back, the peak started afresh.
    malloc_trim(0);
    const Memory before = memory_now();
    const bool peak_from_here = reset_peak();
    Memory opened;

    // The page hands the memory of its parse back when it has read the
    // registry, so each timed part starts from memory handed back: a parse
    // then pays for the pages it touches on both sides, as a first opening
    // does, rather than one side reusing what the other left behind.
    std::vector<double> ours, base, parse_ours, parse_bare, gets_ours;
    for (int run = 0; run < runs; ++run) {
        malloc_trim(0);
        auto t0 = Clock::now();
        page->open();
        while (page->queries_pending()) QTest::qWait(1);
        ours.push_back(seconds_since(t0));
        if (run == 0) opened = memory_now();

        malloc_trim(0);
        t0 = Clock::now();
        pugi::xml_document doc;
        doc.load_file(file.c_str());
        int k = 0;
        for (pugi::xml_node p = doc.child("jxwList").first_child(); p && k < 5; p = p.next_sibling(), ++k) {
            curl_get(site.base() + "/wot/date.php?url=" + jx::url_encode(p.child_value("Url")));
        }
        base.push_back(seconds_since(t0));
        doc.reset();

        // The parts: the parse alone on both sides, our five GETs one after
        // another.
        malloc_trim(0);
        t0 = Clock::now();
        {
            jx::registry::Registry alone;
            alone.open(game, false);
            parse_ours.push_back(seconds_since(t0));
        }
        malloc_trim(0);
        t0 = Clock::now();
        {
            pugi::xml_document bare;
            bare.load_file(file.c_str());
            parse_bare.push_back(seconds_since(t0));
        }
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

    malloc_trim(0);
    const Memory after = memory_now();
    std::printf("memory with the page open on %d records: RSS %.1f MiB against %.1f MiB before it opened (+%.1f MiB, "
                "ratio %.2f); PSS %.1f MiB against %.1f MiB (+%.1f MiB, ratio %.2f); peak RSS while it opened %.1f MiB%s; "
                "after %d opens RSS %.1f MiB, PSS %.1f MiB\n",
                records, mib(opened.rss), mib(before.rss), mib(opened.rss - before.rss),
                static_cast<double>(opened.rss) / static_cast<double>(before.rss), mib(opened.pss), mib(before.pss),
                mib(opened.pss - before.pss), static_cast<double>(opened.pss) / static_cast<double>(before.pss),
                mib(opened.peak), peak_from_here ? "" : " (since the start: the peak could not be reset)", runs,
                mib(after.rss), mib(after.pss));

    // count_updates over a registry of queryable records against the same
    // date queries one after another.
    const stdfs::path small_game = dir.path() / "game-updates";
    write_registry(small_game, site.base(), queries);
    const Place small_place{small_game, "1.24.0.0"};
    std::vector<std::string> addresses;
    for (int i = 1; i <= queries; ++i)
        addresses.push_back(site.base() + "/wot/date.php?url=" +
                            jx::url_encode(site.base() + "/down/" + std::to_string(i % 4 + 1) + ".html"));
    auto compare = [&](int repeats, const char* what) {
        std::vector<double> side, one, seq;
        int found = 0;
        long overflows = 0;
        for (int run = 0; run < repeats; ++run) {
            const long o0 = listen_overflows();
            auto t0 = Clock::now();
            found = count_updates(small_place, "", s.date_source);
            side.push_back(seconds_since(t0));
            overflows += listen_overflows() - o0;
            t0 = Clock::now();
            for (const std::string& a : addresses) curl_get(a);
            seq.push_back(seconds_since(t0));
            t0 = Clock::now();
            count_updates(small_place, "", s.date_source, {}, 1);
            one.push_back(seconds_since(t0));
        }
        const double a = median(side), b = median(seq);
        std::printf("count_updates over %d queryable records%s: %.3f s (8 at once, %d updates found); %d sequential curl "
                    "GETs: %.3f s; ratio %.2f. count_updates one at a time: %.3f s (ratio %.2f)\n",
                    queries, what, a, found, queries, b, a / b, median(one), median(one) / b);
        if (overflows > 0)
            std::printf("  %ld connections dropped by full listen queues during the side-by-side counts (the client "
                        "waits 1 s for each to be tried again)\n",
                        overflows);
        return found;
    };
    if (compare(runs, " (loopback)") <= 0) {
        std::fprintf(stderr, "count_updates found no update\n");
        return 1;
    }
    if (delay_ms > 0) {
        if (site.control("fail?path=/wot/date.php&delay_ms=" + std::to_string(delay_ms)) != "ok") {
            std::fprintf(stderr, "the demo site did not take the delay\n");
            return 1;
        }
        const std::string what = " (each answer " + std::to_string(delay_ms) + " ms late)";
        compare(1, what.c_str());
        site.control("fail?path=/wot/date.php&clear=1");
    }

    char loadavg[64] = {};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(loadavg, sizeof loadavg, f)) loadavg[0] = 0;
        std::fclose(f);
    }
    std::printf("load average: %s", loadavg);
    curl_global_cleanup();
    return 0;
}
