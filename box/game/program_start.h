#pragma once
// Starting one of the game's Windows programs, the way the shell's "open"
// starts a program: here through the game's Wine setup (game_setup.h), with
// the program's own folder as the working folder and no shell in between.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "box/game/game_setup.h"

namespace jx::box::game {

enum class StartResult {
    Started,
    ProgramMissing,  // no such file
    NoWine,          // neither the setup's way nor a Wine program to start it with
    Failed,          // found, but it could not be started
};

// One way to start the program: the command, its arguments, the working
// folder and the whole environment the child gets.
struct StartPlan {
    std::filesystem::path command;
    std::vector<std::string> args;
    std::filesystem::path workdir;
    std::map<std::string, std::string> environment;
};

// How `program` is started in `setup`, given this machine's programs
// (`find`: a name looked up on PATH, empty when missing) and the box's
// environment. A game manager's own way (lutris lutris:rungame/<slug>,
// bottles-cli run -b <bottle> -e <program>, steam -applaunch <appid>) when
// the manager is installed and the setup names the game; else the setup's
// Wine build (or `wine` on PATH) with the program. nullopt when there is
// nothing to start it with.
std::optional<StartPlan> plan_start(const std::filesystem::path& program, const GameSetup& setup,
                                    const std::function<std::filesystem::path(const std::string&)>& find,
                                    const std::map<std::string, std::string>& environment);

// Starts `program` (a .exe) in its setup, detached from the box.
StartResult start_windows_program(const std::filesystem::path& program, const GameSetup& setup = {});

}  // namespace jx::box::game
