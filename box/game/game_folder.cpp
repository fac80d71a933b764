#include "box/game/game_folder.h"

#include "common/fs/files.h"
#include "common/package/registry.h"

namespace jx::box::game {

bool folder_holds(const std::filesystem::path& folder, const std::string& name) {
    if (folder.empty()) return false;
    return fs::file_exists(fs::resolve_nocase(folder, name));
}

bool folder_has_game(std::string& folder) {
    if (folder.empty()) return false;
    folder = fs::with_trailing_separator(folder);
    return folder_holds(folder, kGameProgram);
}

bool launcher_test(const std::filesystem::path& folder) { return folder_holds(folder, kChinaLauncher); }

std::string region_section(const std::string& region) {
    if (const auto r = region_of_text(region)) return std::string(game_section(*r));
    return {};
}

std::string plain_version_or_empty(const std::string& version) {
    return registry::is_plain_version(version) ? version : std::string();
}

}  // namespace jx::box::game
