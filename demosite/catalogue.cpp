/*
 * Turns the plug-in fixtures into the demo catalogue. Key files and Files folders are read into
 * Plugin records, and each plug-in becomes a zip package whose info entry is GBK XML. The effect
 * list becomes a zip of zips, and helpers provide the next date and GBK pages for the routes.
 * build_zip and entries_of_folder do the archive work.
 */
#include "catalogue.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "archives.h"
#include "common/text/codepage.h"
#include "pictures.h"

namespace demosite {

namespace {

std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing or unreadable file throws, so a plug-in folder without plugin.txt stops
    // load_plugins.
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> read_keys(const std::filesystem::path& p) {
    std::map<std::string, std::string> keys;
    std::istringstream in(read_all(p));
    std::string line;
    while (std::getline(in, line)) {
        // Lines may end in CRLF, and empty lines, lines starting with '#' and lines without '='
        // are skipped. The key is everything before the first '=', so a value may itself hold '='.
        // A later line replaces an earlier one with the same key.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

std::string backslashes(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

}  // namespace

std::vector<Plugin> load_plugins(const std::filesystem::path& fixtures) {
    std::vector<Plugin> out;
    const auto root = fixtures / "plugins";
    for (const auto& dir : std::filesystem::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        auto keys = read_keys(dir.path() / "plugin.txt");
        Plugin p;
        // The folder name is the numeric aid; std::stoi throws on a name that does not start with
        // a number.
        p.aid = std::stoi(dir.path().filename().string());
        // Keys that are missing read as empty strings, since operator[] inserts them.
        p.id = keys["id"];
        p.name = keys["name"];
        // title falls back to name, and picture stays on unless the key says exactly "no".
        p.title = keys.count("title") ? keys["title"] : p.name;
        p.version = keys["version"];
        p.stamp = keys["stamp"];
        p.kind = keys["kind"];
        p.file = keys["file"];
        p.location = keys["location"];
        p.names = keys["names"];
        p.summary = keys["summary"];
        p.picture = keys["picture"] != "no";
        // id, file and a kind of jxw or wbp are required; the other keys may be empty.
        if (p.id.empty() || p.file.empty() || (p.kind != "jxw" && p.kind != "wbp"))
            throw std::runtime_error("broken fixture " + dir.path().string());
        const auto files = dir.path() / "Files";
        // A missing Files folder gives no files rather than an error.
        for (ZipEntry& e : entries_of_folder(files)) p.files.emplace_back(e.name, std::move(e.data));
        out.push_back(std::move(p));
    }
    // Directory iteration order is unspecified, so plug-ins are ordered by aid.
    std::sort(out.begin(), out.end(), [](const Plugin& a, const Plugin& b) { return a.aid < b.aid; });
    return out;
}

std::string build_package(const Plugin& p, const std::string& site) {
    // jxw packages get Type 0 and the jxwinfo and jxwimg.jpg entries; wbp packages get Type 1 and
    // wbpinfo and wbpimg.jpg.
    const bool own = p.kind == "jxw";
    std::string info = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Package>\r\n";
    info += "<ID>" + p.id + "</ID>\r\n";
    info += std::string("<Type>") + (own ? "0" : "1") + "</Type>\r\n";
    info += "<Name>" + p.name + "</Name>\r\n";
    info += "<Version>" + p.version + "</Version>\r\n";
    info += "<Author>" + p.stamp + "</Author>\r\n";
    info += "<Url><![CDATA[" + site + "/down/" + std::to_string(p.aid) + ".html]]></Url>\r\n";
    info += "<Summary><![CDATA[" + p.summary + "]]></Summary>\r\n";
    info += "<FileList>\r\n";
    // The file list uses backslashes, while the zip entries below keep '/'.
    for (const auto& [name, data] : p.files) info += "<File Name=\"" + backslashes(name) + "\"/>\r\n";
    info += "</FileList>\r\n</Package>\r\n";

    const bool utf8_names = p.names == "utf8";
    // With names=utf8, entry names stay UTF-8 and carry the flag. Otherwise they are converted to
    // GBK and stored without it.
    auto entry_name = [&](const std::string& utf8) { return utf8_names ? utf8 : jx::utf8_to_gbk(utf8); };

    std::vector<ZipEntry> entries;
    // The info text is converted to GBK to match its gb2312 declaration. Its name is ASCII, so the
    // UTF-8 flag leaves it unchanged.
    entries.push_back({own ? "jxwinfo" : "wbpinfo", jx::utf8_to_gbk(info), true});
    // The hue is aid times 70, taken modulo 360 by plugin_jpeg: aid 6 gives 420, which is drawn as
    // 60.
    if (p.picture) entries.push_back({own ? "jxwimg.jpg" : "wbpimg.jpg", plugin_jpeg(p.name, p.aid * 70), true});
    for (const auto& [name, data] : p.files) entries.push_back({entry_name("Files/" + name), data, utf8_names});
    return build_zip(entries);
}

std::string build_effect_archive(const std::filesystem::path& fixtures) {
    std::istringstream in(read_all(fixtures / "effects.txt"));
    std::vector<ZipEntry> outer;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Each line reads base|file;file;... For "fx|a.htm;b.htm" the outer archive gets fx.dat,
        // itself a zip holding a.htm and b.htm, each a one-line HTML comment naming base and file.
        // Empty names between ';' are skipped, and lines without '|' are ignored.
        auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const std::string base = line.substr(0, bar);
        std::vector<ZipEntry> inner;
        std::istringstream files(line.substr(bar + 1));
        std::string f;
        while (std::getline(files, f, ';'))
            if (!f.empty()) inner.push_back({f, "<!-- " + base + ": " + f + " -->\r\n", true});
        // If the inner build fails, the .dat entry holds no bytes.
        outer.push_back({base + ".dat", build_zip(inner), true});
    }
    return build_zip(outer);
}

std::string next_day(const std::string& stamp) {
    std::tm tm{};
    // A stamp that does not parse as three numbers comes back with "1" appended instead of a date.
    if (std::sscanf(stamp.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) return stamp + "1";
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // The time is set to noon and one day's seconds are added. gmtime_r carries month and year
    // ends over, so the last day of a month gives the first of the next.
    tm.tm_hour = 12;
    std::time_t t = timegm(&tm) + 86400;
    std::tm out{};
    gmtime_r(&t, &out);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
    return buf;
}


std::string gbk_page(const std::string& title, const std::string& body_html) {
    std::string html = "<!DOCTYPE html>\r\n<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                       "charset=gbk\"><title>" +
                       title +
                       "</title>\r\n<style>body{font-family:sans-serif;margin:16px;background:#f4f6f8;color:#222}"
                       "a{color:#1b5fa8}h6{font-size:20px;margin:8px 0}.item{background:#fff;border:1px solid #dde;padding:8px 12px;margin:8px 0}"
                       "</style></head>\r\n<body>\r\n" +
                       body_html + "\r\n</body></html>\r\n";
    // The page is assembled in UTF-8 and converted as a whole, matching the gbk charset its meta
    // tag declares.
    return jx::utf8_to_gbk(html);
}

}  // namespace demosite
