#pragma once
// The game area's logic, without widgets: settling the region, the game
// folder and the game version (resolve_region), the region change, applying
// a game folder from the automatic search or the file dialog, the launch and
// the pure-client switch. It changes the window only through GameView and
// keeps the values every other area reads in GameState.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "box/game/game_setup.h"
#include "box/game/game_state.h"
#include "box/game/game_view.h"
#include "box/game/program_start.h"
#include "box/game/pure_client.h"

namespace jx::box::game {

struct GameServices {
    // The site's version document: a key's text (a fresh fetch each call),
    // and whether the site answers at all.
    std::function<std::string(const std::string& key)> version_value;
    std::function<bool()> site_reachable;
    // Whether the game runs, and ending it.
    std::function<bool(std::string_view exe)> find_process;
    std::function<bool(std::string_view exe)> end_process;
    // Runs work on a worker thread of the box.
    std::function<void(std::function<void()>)> run_worker;
    // Starts one of the game's Windows programs in the game's Wine setup.
    std::function<StartResult(const std::filesystem::path& program, const GameSetup& setup)> start_program =
        start_windows_program;
    // The Wine setups of this machine (game managers' prefixes and their
    // games), for telling which one a game folder belongs to. When absent,
    // a folder belongs to the prefix whose drive_c holds it, else to the
    // default prefix.
    std::function<std::vector<GameSetup>()> known_setups;
    // The automatic search for the game folder, run on the calling worker
    // thread; a folder the player accepts is handed to `apply`. When absent,
    // the search asks nothing and finds nothing.
    std::function<void(const std::function<void(const std::string& folder)>& apply)> auto_find;
    // Tools page: the ten effect-removal switches become usable.
    std::function<void()> enable_effect_switches;
    FolderOps folder_ops = FolderOps::real();
};

// Texts the player sees when the launcher cannot be started.
inline constexpr const char* kLaunchFailedTitle = "启动游戏失败：";

class GameController {
public:
    GameController(GameState& state, GameView& view, GameServices services);

    // Settles region, game folder, game version and download folder with
    // their checks and prompts; blocks (worker thread). When the player
    // chooses another region meanwhile, it stops early and leaves the values
    // to the newer resolution.
    void resolve_region();

    // The player picked an item of the region combo box (GUI thread): the
    // region's layout, the setting and a resolution on a worker thread.
    void region_selected(int index);

    // A folder the automatic search found and the player accepted: checked
    // against the region and stored (any thread).
    void apply_game_folder(std::string folder);
    // The file dialog's answer: the chosen file, or nothing when cancelled.
    void game_file_chosen(const std::optional<std::filesystem::path>& file);
    // 超级按钮_自动查找, and the folder check at resolution: the automatic
    // search on a worker thread of its own.
    void start_auto_find();

    // 图形按钮_启动游戏 (GUI thread).
    void launch_game();
    // The launch prompt's buttons: 按钮_确认 with "不再提示", and 按钮_取消 or
    // the close button (every other way of closing it counts as this one).
    void prompt_confirmed(bool dont_ask_again);
    void prompt_cancelled();
    int launch_choice() const { return launch_choice_.load(); }

    // Sets 选择框_纯净端 from the folders.
    void refresh_pure_client();
    // The click on 选择框_纯净端, with its new state (GUI thread).
    void pure_client_clicked(bool ticked);

private:
    struct Branch;
    void resolve_with(std::uint64_t ticket);
    // One region's values, window and checks; ends early when the site
    // cannot be reached or a newer resolution has begun.
    void run_branch(const Branch& b, std::uint64_t ticket);
    void folder_check(Region region, const std::string& folder);
    // A key's text from the version document, or nothing when the site gave
    // none: an empty text counts only while the site answers.
    std::optional<std::string> lookup_version(const std::string& key);
    // The region checks shared by apply and the file dialog: true when the
    // folder was stored.
    bool region_accepts(const std::string& folder, bool disable_on_refusal);
    void start_launcher(const char* name);
    // The setup of the region's folder: the one stored with it, else the one
    // it is recognised as (then stored).
    GameSetup setup_of(std::optional<Region> region, const std::filesystem::path& folder);
    // Recognises, stores and shows the setup of a folder just stored.
    void remember_setup(Region region, const std::filesystem::path& folder);
    bool live(std::uint64_t ticket) const { return state_.is_current(ticket); }

    GameState& state_;
    GameView& view_;
    GameServices services_;
    std::mutex resolve_mutex_;
    std::atomic<int> launch_choice_{0};
    // Region whose version GameState holds (none before the first resolution).
    std::optional<Region> version_region_;
};

}  // namespace jx::box::game
