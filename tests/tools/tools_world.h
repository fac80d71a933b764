#pragma once
// A program folder and a game folder for the tools' tests: the effect archive
// made of small packages, records, and the two mods' setting files.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "box/tools/effect_switches.h"
#include "common/package/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace jxtest {

// The package of the clouds switch: two files in two folders.
inline std::vector<ZipItem> cloud_package() {
    return {{"particles/a/cloud1.xml", "<cloud/>"}, {"spaces/b/cloud2.dds", "DDS cloud"}};
}

struct ToolsWorld {
    TempDir tmp;
    std::filesystem::path program = tmp / "program";
    std::filesystem::path game = tmp / "game";
    std::filesystem::path mods = game / "res_mods" / "1.0";

    ToolsWorld() {
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(game);
    }

    jx::box::tools::EffectPaths paths() const { return jx::box::tools::effect_paths(program, game, mods); }

    // The effect archive with the given packages (base name -> entries).
    void write_archive(const std::map<std::string, std::vector<ZipItem>>& packages) const {
        std::vector<ZipItem> items;
        for (const auto& [base, entries] : packages) items.push_back({base + ".dat", make_zip(entries)});
        write_bytes(program / "data" / "Effect.dat", make_zip(items));
    }

    // Every package of the twelve switches with one file each, the clouds'
    // with its two files; `missing` left out.
    void write_full_archive(const std::string& missing = {}) const {
        std::map<std::string, std::vector<ZipItem>> packages;
        for (const auto& s : jx::box::tools::kEffectSwitches) {
            if (s.base == missing) continue;
            packages[s.base] = std::string(s.base) == "yuncai"
                                   ? cloud_package()
                                   : std::vector<ZipItem>{{std::string("fx/") + s.base + ".xml", s.base}};
        }
        write_archive(packages);
    }

    // A plug-in installed by the installer whose file lies where the
    // tree-sway package puts its own, listed by the registry; and the effect
    // archive with that package (two files, one of them the plug-in's path).
    static constexpr const char* kTreeFile = "system/data/trees_static.xml";
    static constexpr const char* kTreeExtra = "system/data/trees_extra.xml";
    static constexpr const char* kPluginBytes = "<trees plugin=\"sway kept\"/>";
    static constexpr const char* kSwitchBytes = "<trees sway=\"off\"/>";
    void write_tree_plugin_and_archive() const {
        write_bytes(mods / kTreeFile, kPluginBytes);
        jx::registry::Registry reg;
        reg.load("<jxwList/>");
        jx::registry::Record r;
        r.id = "trees";
        r.type = "0";
        r.name = "trees";
        r.version = "1.0";
        r.image = (game / "res_jxw/images/trees.jpg").string();
        r.files = {"res_mods\\1.0\\system\\data\\trees_static.xml"};
        reg.append(r);
        reg.save(game);
        std::map<std::string, std::vector<ZipItem>> packages;
        packages["shuyaobai"] = {{kTreeFile, kSwitchBytes}, {kTreeExtra, "extra"}};
        packages["yuncai"] = cloud_package();
        write_archive(packages);
    }
    // True when the registry lists the plug-in's file.
    bool registry_lists_tree_file() const {
        jx::registry::Registry reg;
        if (reg.open(game, false) != jx::registry::Registry::OpenResult::Opened) return false;
        const auto k = reg.find("trees");
        return k && reg.record(*k).files == std::vector<std::string>{"res_mods\\1.0\\system\\data\\trees_static.xml"};
    }

    std::filesystem::path record(const std::string& base) const { return paths().record(base); }
    std::filesystem::path bwt() const { return mods / "scripts/client/gui/mods/mod_bwt.xml"; }
    std::filesystem::path observed() const { return mods / "scripts/client/gui/mods/mod_observed.xml"; }

    void write_bwt(const std::string& key) const {
        write_bytes(bwt(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<mod_bwt>\n\t<enabled>true</enabled>\n\t<key_tundra>" +
                               key + "</key_tundra>\n</mod_bwt>\n");
    }
    void write_observed(const std::string& message) const {
        write_bytes(observed(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings.xml>\n\t<enabled>true</enabled>\n\t<message>" +
                                    message + "</message>\n</settings.xml>\n");
    }
};

}  // namespace jxtest
