#include "box/game/program_start.h"

#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"

namespace jx::box::game {

namespace stdfs = std::filesystem;

StartResult start_windows_program(const stdfs::path& program) {
    std::error_code ec;
    if (program.empty() || !stdfs::is_regular_file(program, ec)) return StartResult::ProgramMissing;
    const stdfs::path wine = platform::find_program("wine");
    if (wine.empty()) return StartResult::NoWine;
    return platform::start_detached(wine, {program.string()}, program.parent_path()) ? StartResult::Started
                                                                                    : StartResult::Failed;
}

}  // namespace jx::box::game
