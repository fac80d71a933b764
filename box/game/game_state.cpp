#include "box/game/game_state.h"

#include "common/fs/files.h"
#include "common/settings/settings_keys.h"

namespace jx::box::game {

std::string GameState::current_region() { return read(keys::kServer); }

GameValues GameState::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

std::filesystem::path GameState::game_folder() const { return values().game_folder; }
std::string GameState::game_version() const { return values().game_version; }
std::filesystem::path GameState::download_folder() const { return values().download_folder; }

static std::filesystem::path mod_root(const GameValues& v, const char* root) {
    if (v.game_folder.empty() || v.game_version.empty()) return {};
    return fs::resolve_nocase(v.game_folder, std::string(root) + "/" + v.game_version);
}

std::filesystem::path GameState::res_mods_root() const { return mod_root(values(), "res_mods"); }
std::filesystem::path GameState::mods_root() const { return mod_root(values(), "mods"); }

void GameState::set_game_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    values_.game_folder = folder;
}

void GameState::set_game_version(const std::string& version) {
    std::lock_guard lock(mutex_);
    values_.game_version = version;
}

void GameState::set_download_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    values_.download_folder = folder;
}

std::uint64_t GameState::begin_resolution() {
    std::lock_guard lock(mutex_);
    return ++ticket_;
}

bool GameState::is_current(std::uint64_t ticket) const {
    std::lock_guard lock(mutex_);
    return ticket == ticket_;
}

bool GameState::commit(std::uint64_t ticket, const GameValues& v) {
    std::lock_guard lock(mutex_);
    if (ticket != ticket_) return false;
    values_ = v;
    return true;
}

}  // namespace jx::box::game
