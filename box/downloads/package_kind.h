#pragma once
// What a downloaded file is to the box, by its name alone, and what the box
// does with it. The downloads ask it before a hand-over; the shell's file
// association uses the same endings.
#include <filesystem>
#include <string>
#include <string_view>

namespace jx::box {

// The two kinds of package file, told by the file name's ending alone (case
// ignored): "*.jxw" is the box's own package, "*.wbp" a package of the other
// mod box. A name that merely holds the text ("readme.wbp.jar",
// "a.jxw.desktop") is no package.
enum class PackageKind { None, Own, Foreign };

inline PackageKind package_kind(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    auto ends_with = [&](std::string_view ending) {
        if (name.size() <= ending.size()) return false;  // a stem is needed
        for (std::size_t i = 0; i < ending.size(); ++i) {
            char c = name[name.size() - ending.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != ending[i]) return false;
        }
        return true;
    };
    if (ends_with(".jxw")) return PackageKind::Own;
    if (ends_with(".wbp")) return PackageKind::Foreign;
    return PackageKind::None;
}

// What the box does with a downloaded package file: an own package goes to
// JXWInstaller; of a foreign package only the folder holding it is shown in
// the file manager, never the file itself opened with whatever the desktop
// hands it to; anything else is left alone.
struct PackageOpening {
    enum class Action { Nothing, Install, ShowFolder };
    Action action = Action::Nothing;
    std::filesystem::path target;  // the file to install, or the folder to show
};

inline PackageOpening package_opening(const std::filesystem::path& file) {
    switch (package_kind(file)) {
    case PackageKind::Own: return {PackageOpening::Action::Install, file};
    case PackageKind::Foreign: return {PackageOpening::Action::ShowFolder, file.parent_path()};
    case PackageKind::None: break;
    }
    return {};
}

}  // namespace jx::box
