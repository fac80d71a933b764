#pragma once
// Starting one of the game's Windows programs, the way the shell's "open"
// starts a program: here through `wine`, found on PATH, with the program's
// own folder as the working folder and no shell in between.
#include <filesystem>
#include <string>

namespace jx::box::game {

enum class StartResult {
    Started,
    ProgramMissing,  // no such file
    NoWine,          // no `wine` on PATH
    Failed,          // wine found but it could not be started
};

// Starts `program` (a .exe) as `wine <program>` in the program's folder,
// detached from the box.
StartResult start_windows_program(const std::filesystem::path& program);

}  // namespace jx::box::game
