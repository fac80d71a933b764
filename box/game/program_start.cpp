#include "box/game/program_start.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/fs/files.h"
#include "common/platform/process.h"

namespace jx::box::game {

namespace stdfs = std::filesystem;

stdfs::path find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path || name.empty() || name.find('/') != std::string::npos) return {};
    std::string_view rest(path);
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // Only absolute folders: an empty or relative PATH entry would mean
        // the box's current folder.
        if (!dir.empty() && dir.front() == '/') {
            const stdfs::path candidate = stdfs::path(std::string(dir)) / name;
            std::error_code ec;
            if (stdfs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

StartResult start_windows_program(const stdfs::path& program) {
    std::error_code ec;
    if (program.empty() || !stdfs::is_regular_file(program, ec)) return StartResult::ProgramMissing;
    const stdfs::path wine = find_on_path("wine");
    if (wine.empty()) return StartResult::NoWine;
    return platform::start_detached(wine, {program.string()}, program.parent_path()) ? StartResult::Started
                                                                                    : StartResult::Failed;
}

}  // namespace jx::box::game
