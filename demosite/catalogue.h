#pragma once
// The demo catalogue: plug-ins read from fixtures/plugins, their packages,
// the effect archive, and the site's pages (GBK).
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace demosite {

struct Plugin {
    int aid = 0;
    std::string id, name, title, version, stamp, kind, file, location, names, summary;
    bool picture = true;
    std::vector<std::pair<std::string, std::string>> files;  // path below Files/ ("/"), bytes
};

// Reads every fixtures/plugins/<aid>/ folder; throws on a broken fixture.
std::vector<Plugin> load_plugins(const std::filesystem::path& fixtures);

// The package file of a plug-in with its current stamp. `site` is the base
// address ("http://127.0.0.1:PORT").
std::string build_package(const Plugin& p, const std::string& site);

// The effect archive: a zip of the twelve effect packages listed in
// fixtures/effects.txt.
std::string build_effect_archive(const std::filesystem::path& fixtures);

// "YYYY-MM-DD" one day later.
std::string next_day(const std::string& stamp);


// A whole HTML page in GBK from UTF-8 title and body.
std::string gbk_page(const std::string& title, const std::string& body_html);

}  // namespace demosite
