#pragma once
// The box's current-state values that nearly every area reads: region, game
// folder, game version, download folder and the two mod roots. One object,
// owned by the game area and handed to the others; safe to read and write
// from any thread.
//
// The region is never held here: it is read from the settings each time.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace jx::box::game {

// The values one resolution settles, read together so that a reader never
// sees the folder of one region with the version of another.
struct GameValues {
    std::filesystem::path game_folder;      // empty when none is set
    std::string game_version;               // one plain folder name, or empty
    std::filesystem::path download_folder;  // program folder + "/JXW" or "/JXW-Asia"
};

class GameState {
public:
    // [worldoftanks] server of the settings, read anew: "china", "asia",
    // anything else the file holds, or "".
    static std::string current_region();

    GameValues values() const;
    std::filesystem::path game_folder() const;
    std::string game_version() const;
    std::filesystem::path download_folder() const;

    // game folder + res_mods/<version> and game folder + mods/<version>,
    // with the existing components matched without letter case. Empty when
    // the game folder or the version is empty.
    std::filesystem::path res_mods_root() const;
    std::filesystem::path mods_root() const;

    void set_game_folder(const std::filesystem::path& folder);
    void set_game_version(const std::string& version);
    void set_download_folder(const std::filesystem::path& folder);

    // Overlapping resolutions (two quick region changes): each takes a
    // ticket; only the holder of the newest ticket may still change values.
    std::uint64_t begin_resolution();
    bool is_current(std::uint64_t ticket) const;
    // Sets the values only when `ticket` is still the newest; false otherwise.
    bool commit(std::uint64_t ticket, const GameValues& v);

private:
    mutable std::mutex mutex_;
    GameValues values_;
    std::uint64_t ticket_ = 0;
};

}  // namespace jx::box::game
