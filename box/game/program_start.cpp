#include "box/game/program_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs/files.h"
#include "common/platform/paths.h"
#include "common/platform/process.h"

namespace jx::box::game {

namespace stdfs = std::filesystem;

namespace {

bool executable_file(const stdfs::path& p) {
    std::error_code ec;
    return !p.empty() && stdfs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// Starts the plan as a process of its own session that outlives the box
// (fork twice, so the box keeps no child to wait for). The child gets the
// plan's environment and nothing else of the box's.
bool start_detached_with_environment(const StartPlan& plan) {
    std::vector<std::string> env;
    for (const auto& [name, value] : plan.environment) env.push_back(name + "=" + value);
    return platform::start_detached(plan.command, plan.args, plan.workdir, &env);
}

}  // namespace

std::optional<StartPlan> plan_start(const stdfs::path& program, const GameSetup& setup,
                                    const std::function<stdfs::path(const std::string&)>& find,
                                    const std::map<std::string, std::string>& environment) {
    StartPlan plan;
    plan.workdir = program.parent_path();
    plan.environment = launch_environment(setup, environment);

    // The game manager's own way, where it is installed.
    if (!setup.id.empty()) {
        switch (setup.kind) {
        case SetupKind::Lutris:
            plan.command = find("lutris");
            plan.args = {"lutris:rungame/" + setup.id};
            break;
        case SetupKind::Bottles:
            plan.command = find("bottles-cli");
            plan.args = {"run", "-b", setup.id, "-e", program.string()};
            break;
        case SetupKind::Steam:
            plan.command = find("steam");
            plan.args = {"-applaunch", setup.id};
            break;
        case SetupKind::Wine: break;
        }
        if (!plan.command.empty()) return plan;
    }

    // The setup's Wine build, else the system's.
    plan.command = executable_file(setup.wine) ? setup.wine : find("wine");
    if (plan.command.empty()) return std::nullopt;
    // A Wine build of the setup's that is not there is not named to the child.
    if (!executable_file(setup.wine)) plan.environment.erase("WINE");
    plan.args = {program.string()};
    return plan;
}

StartResult start_windows_program(const stdfs::path& program, const GameSetup& setup) {
    std::error_code ec;
    if (program.empty() || !stdfs::is_regular_file(program, ec)) return StartResult::ProgramMissing;
    auto plan = plan_start(program, setup, [](const std::string& name) { return platform::find_program(name); },
                           current_environment());
    if (!plan) return StartResult::NoWine;
    return start_detached_with_environment(*plan) ? StartResult::Started : StartResult::Failed;
}

}  // namespace jx::box::game
