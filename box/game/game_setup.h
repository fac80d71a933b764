#pragma once
// Where the game lives on this machine: the Wine setup that runs it. The
// box runs natively; the game runs under Wine, in the player's default
// prefix or in one kept by a game manager (Lutris, Bottles, Steam with
// Proton), each with its own Wine build and its own way to start a game.
//
// The setup is remembered with the game folder in a section of the box's
// own in the settings ("游戏环境" for the Chinese folder, "亚服环境" for the
// Asian one); the folder keys the other programs read stay as they are.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/region.h"

namespace jx::box::game {

enum class SetupKind { Wine, Lutris, Bottles, Steam };

struct GameSetup {
    SetupKind kind = SetupKind::Wine;
    // The Wine prefix (WINEPREFIX). Empty: the box's default prefix
    // ($WINEPREFIX, else ~/.wine), which the launch leaves to the environment.
    std::filesystem::path prefix;
    // The setup's own Wine program (a runner's bin/wine). Empty: `wine` on PATH.
    std::filesystem::path wine;
    // Lutris: the game's slug; Bottles: the bottle's name; Steam: the app id.
    std::string id;
    // Folders outside the prefix that hold the setup's game (Steam's
    // steamapps/common/<installdir>, a Lutris game's own folder).
    std::vector<std::filesystem::path> game_folders;

    bool operator==(const GameSetup&) const = default;
};

// "wine", "lutris", "bottles", "steam"; and back (nullopt for anything else).
std::string setup_kind_name(SetupKind kind);
std::optional<SetupKind> setup_kind_from_name(const std::string& name);

// The setup a game folder belongs to: the most specific of the known setups
// whose prefix or game folders hold it; else, for a folder inside some
// prefix's drive_c, plain Wine in that prefix; else plain Wine in the
// default prefix.
GameSetup recognise_setup(const std::filesystem::path& folder, const std::vector<GameSetup>& known);

// Stores the setup of `folder` for the region (in its section of
// settings_keys.h); reads it back when it was stored for that same folder
// (nullopt otherwise, e.g. for a folder set by an older box or by hand in the
// settings file).
void store_setup(Region region, const std::filesystem::path& folder, const GameSetup& setup);
std::optional<GameSetup> stored_setup(Region region, const std::filesystem::path& folder);

// What the settings page shows under the folder: "Wine: ~/Games/wot",
// "Lutris: world-of-tanks (~/Games/world-of-tanks)", ...; paths under the
// home folder begin with "~".
std::string describe_setup(const GameSetup& setup);

// The environment a program started for the game gets: this process's
// environment without the variables meant for the box alone (the web
// engine's QTWEBENGINE_*, the box's JXBOX_* and JX_* hooks), WINEPREFIX and
// WINE as the setup says (WINEPREFIX left as it is for the default prefix).
std::map<std::string, std::string> launch_environment(const GameSetup& setup,
                                                      const std::map<std::string, std::string>& base);
// This process's environment as a map.
std::map<std::string, std::string> current_environment();

}  // namespace jx::box::game
