// Uninstalls one plug-in the way the box's management page does, without
// widgets, after the recovery the box runs at start:
//   uninstall_driver <game folder> <game version> <id>   (id "-": recovery only)
// Exit code: 0 removed (or recovery only), 1 not removed.
#include <cstdio>
#include <string>

#include "box/plugins/plugin_ops.h"
#include "common/package/journal.h"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::filesystem::path game = argv[1];
    const std::string told = jx::journal::describe(jx::journal::recover(game));
    if (!told.empty()) std::printf("%s\n", told.c_str());
    if (std::string(argv[3]) == "-") return 0;
    const auto r = jx::box::plugins::uninstall({game, argv[2]}, argv[3]);
    return r == jx::box::plugins::UninstallResult::Removed ? 0 : 1;
}
