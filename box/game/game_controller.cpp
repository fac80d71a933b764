#include "box/game/game_controller.h"

#include "box/game/game_folder.h"
#include "common/fs/files.h"
#include "common/platform/data_folders.h"
#include "common/platform/paths.h"
#include "common/settings/settings_keys.h"
#include "common/ui/message_box.h"

namespace jx::box::game {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kFolderErrorMissing = "请手动设置游戏目录！";

}  // namespace

// What differs between the two regions.
struct GameController::Branch {
    Region region;
    int combo_item;
    const char* download_leaf;
    const char* site_key;
    bool asia;
};

namespace {
constexpr const char* kChinaSiteKey = "version/wotbbh";
constexpr const char* kAsiaSiteKey = "version/wotasia";
}  // namespace

GameController::GameController(GameState& state, GameView& view, GameServices services)
    : state_(state), view_(view), services_(std::move(services)) {
    if (!services_.run_worker)
        services_.run_worker = [](std::function<void()> fn) { fn(); };
    if (!services_.start_program) services_.start_program = start_windows_program;
    if (!services_.folder_ops.rename) services_.folder_ops = FolderOps::real();
}

// ---- Region -------------------------------------------------------------------

void GameController::resolve_region() {
    const std::uint64_t ticket = state_.begin_resolution();
    std::lock_guard lock(resolve_mutex_);
    resolve_with(ticket);
}

void GameController::region_selected(int index) {
    if (index != 0 && index != 1) return;
    // The ticket is taken in the order of the player's choices, so the last
    // choice wins however the workers are scheduled.
    const std::uint64_t ticket = state_.begin_resolution();
    services_.run_worker([this, ticket, index] {
        std::lock_guard lock(resolve_mutex_);
        if (!live(ticket)) return;
        if (index == 1) {
            view_.apply_asia_layout();
            write(keys::kServer, region_text(Region::Asia));
        } else {
            view_.apply_china_layout();
            write(keys::kServer, region_text(Region::China));
        }
        resolve_with(ticket);
    });
}

std::optional<std::string> GameController::lookup_version(const std::string& key) {
    std::string value = services_.version_value ? services_.version_value(key) : std::string();
    if (value.empty() && !(services_.site_reachable && services_.site_reachable())) return std::nullopt;
    return value;
}

void GameController::resolve_with(std::uint64_t ticket) {
    // The Asian offer: when the site's version document names no Asian
    // version, the box serves the Chinese server alone. A site that cannot
    // be reached says nothing about it: the stored region and the combo box
    // stay as they are.
    const std::optional<std::string> asia_version = lookup_version(kAsiaSiteKey);
    if (!live(ticket)) return;
    if (asia_version && asia_version->empty()) {
        view_.disable_region_choice();
        view_.select_region_item(0);
        write(keys::kServer, region_text(Region::China));
    }
    if (read(keys::kServer).empty()) write(keys::kServer, region_text(Region::China));

    static const Branch kChina{Region::China, 0, "JXW", kChinaSiteKey, false};
    static const Branch kAsia{Region::Asia, 1, "JXW-Asia", kAsiaSiteKey, true};
    const auto region = region_of_text(read(keys::kServer));
    if (region == Region::China) run_branch(kChina, ticket);
    else if (region == Region::Asia) run_branch(kAsia, ticket);
    if (!live(ticket)) return;

    // The plug-in version label.
    const std::string version = state_.game_version();
    if (!version.empty()) {
        view_.show_plugin_version("插件版本：" + version, true);
        view_.set_catalogue_enabled(true);
    } else {
        view_.show_plugin_version("插件版本：获取失败！", false);
        view_.set_catalogue_enabled(false);
    }
}

void GameController::run_branch(const Branch& b, std::uint64_t ticket) {
    view_.select_region_item(b.combo_item);
    if (b.asia) view_.apply_asia_layout();
    else view_.apply_china_layout();

    GameValues v = state_.values();
    const std::string folder = read(keys::game_folder(b.region));
    view_.show_game_folder(folder);
    view_.show_game_setup(folder.empty() ? std::string() : describe_setup(setup_of(b.region, folder)));
    v.game_folder = folder;
    v.download_folder = platform::data_folder() / b.download_leaf;  // beside the programs when portable
    view_.set_start_enabled(launcher_test(folder));

    // The game version: the site's, stored for the region when it differs.
    // A site version that is not one plain folder name is no answer: the
    // stored version stays.
    const std::optional<std::string> fetched = lookup_version(b.site_key);
    const std::string site_text = fetched.value_or(std::string());
    const std::string remote = plain_version_or_empty(site_text);
    const bool malformed = !site_text.empty() && remote.empty();
    const std::string local = read(keys::game_version(b.region));
    if (!live(ticket)) return;
    if (!malformed && (local.empty() || local != remote)) {
        // No version document counts as a site that cannot be reached.
        const bool reachable = fetched && services_.site_reachable && services_.site_reachable();
        if (!live(ticket)) return;
        if (!reachable) {
            // The version stays the one known for this region; a version of
            // the other region would send this region's plug-ins into the
            // wrong folders.
            if (version_region_ != b.region) v.game_version.clear();
            // The folder stored now: the player may have set one meanwhile.
            v.game_folder = read(keys::game_folder(b.region));
            if (state_.commit(ticket, v)) version_region_ = b.region;
            view_.set_catalogue_enabled(false);
            show_message(msg::kWarning, "无法从服务器获取游戏版本号！", "版本号获取失败：");
            return;
        }
        write(keys::game_version(b.region), remote);
    }
    v.game_version = plain_version_or_empty(read(keys::game_version(b.region)));
    // The site may have kept this resolution waiting while the player set a
    // folder (file dialog, search): the folder stored now is the one in force.
    v.game_folder = read(keys::game_folder(b.region));
    if (!state_.commit(ticket, v)) return;
    version_region_ = b.region;

    folder_check(b.region, v.game_folder.string());
    if (b.asia && folder_holds(v.game_folder, kAsiaLauncher)) view_.set_start_enabled(true);

    if (!fs::folder_exists(v.download_folder)) fs::create_folder_path(v.download_folder);
    if (!v.game_folder.empty()) refresh_pure_client();

    if (!live(ticket)) return;
    const bool running = services_.find_process && services_.find_process(kGameProgram);
    if (running && live(ticket) &&
        show_message(msg::kQuestion + msg::kYesNo, "检测到游戏正在运行，安装插件将会失败，是否结束游戏？", "游戏正在运行提示：") ==
            MsgAnswer::Yes) {
        if (services_.end_process) services_.end_process(kGameProgram);
    }
}

void GameController::folder_check(Region region, const std::string& folder) {
    if (region == Region::China) {
        std::string copy = folder;
        if (folder_has_game(copy) && fs::folder_exists(copy)) {
            view_.show_home_page();
            view_.set_folder_error(false);
        } else {
            start_auto_find();
            view_.show_settings_page();
            view_.set_folder_error(true);
        }
        return;
    }
    // Asian folders are only looked for as folders: the game file is not
    // tested.
    if (!folder.empty() && fs::folder_exists(folder)) {
        view_.show_home_page();
        view_.set_folder_error(false);
    } else {
        view_.show_settings_page();
        view_.hide_auto_find();
        show_message(msg::kInformation, kFolderErrorMissing, "游戏路径不存在提示：");
        view_.set_folder_error(true);
    }
}

// ---- Game folder ----------------------------------------------------------------

void GameController::start_auto_find() {
    services_.run_worker([this] {
        if (services_.auto_find) services_.auto_find([this](const std::string& folder) { apply_game_folder(folder); });
    });
}

bool GameController::region_accepts(const std::string& folder, bool disable_on_refusal) {
    const auto region = region_of_text(GameState::current_region());
    if (region == Region::China) {
        const bool launcher = launcher_test(folder);
        view_.set_start_enabled(launcher);
        if (!launcher) {
            show_message(msg::kInformation, "这不是有效的国服游戏目录！请重新设置目录！");
            if (disable_on_refusal) view_.set_start_enabled(false);
            view_.show_settings_page();
            return false;
        }
        write(keys::game_folder(Region::China), folder);
        remember_setup(Region::China, folder);
        view_.set_start_enabled(launcher_test(folder));
    } else if (region == Region::Asia) {
        const bool launcher = launcher_test(folder);
        view_.set_start_enabled(launcher);
        if (launcher) {
            show_message(msg::kInformation, "这个可能不是外服！请重新设置目录！");
            if (disable_on_refusal) view_.set_start_enabled(false);
            view_.show_settings_page();
            return false;
        }
        write(keys::game_folder(Region::Asia), folder);
        remember_setup(Region::Asia, folder);
        if (folder_holds(folder, kAsiaLauncher)) view_.set_start_enabled(true);
    }
    return true;
}

void GameController::apply_game_folder(std::string folder) {
    if (folder.empty()) return;
    folder = fs::with_trailing_separator(folder);
    if (!region_accepts(folder, true)) return;
    view_.show_game_folder(folder);
    state_.set_game_folder(folder);
    refresh_pure_client();
    view_.set_folder_error(false);
    view_.show_settings_page();
}

void GameController::game_file_chosen(const std::optional<stdfs::path>& file) {
    if (!file || file->empty()) {
        view_.show_settings_page();
        return;
    }
    std::string folder = file->parent_path().string();
    if (!folder_has_game(folder)) {
        show_message(msg::kPlain, "请选择游戏 World_of_Tanks 文件夹下的主程序 WorldOfTanks.exe !");
        return;
    }
    if (!region_accepts(folder, false)) return;
    view_.show_game_folder(folder);
    state_.set_game_folder(folder);
    view_.set_folder_error(false);
    if (services_.enable_effect_switches) services_.enable_effect_switches();
    refresh_pure_client();
    view_.show_settings_page();
}

// ---- Launch ---------------------------------------------------------------------

void GameController::launch_game() {
    const auto region = region_of_text(GameState::current_region());
    if (region == Region::China) {
        if (read(keys::kLaunchPrompt) == keys::kLaunchPromptOn) {
            view_.run_launch_prompt();
            if (launch_choice_.load() != 1) return;
        }
        start_launcher(kChinaLauncherStart);
    } else if (region == Region::Asia) {
        start_launcher(kAsiaLauncher);
    }
}

GameSetup GameController::setup_of(std::optional<Region> region, const stdfs::path& folder) {
    if (region)
        if (auto stored = stored_setup(*region, folder)) return *stored;
    GameSetup setup = recognise_setup(folder, services_.known_setups ? services_.known_setups() : std::vector<GameSetup>{});
    if (region) store_setup(*region, folder, setup);
    return setup;
}

void GameController::remember_setup(Region region, const stdfs::path& folder) {
    const GameSetup setup =
        recognise_setup(folder, services_.known_setups ? services_.known_setups() : std::vector<GameSetup>{});
    store_setup(region, folder, setup);
    view_.show_game_setup(describe_setup(setup));
}

void GameController::start_launcher(const char* name) {
    const stdfs::path folder = state_.game_folder();
    const stdfs::path program = folder.empty() ? stdfs::path() : fs::resolve_nocase(folder, name);
    const GameSetup setup = folder.empty() ? GameSetup{} : setup_of(region_of_text(GameState::current_region()), folder);
    switch (services_.start_program(program, setup)) {
    case StartResult::Started:
        view_.hide_to_tray();
        return;
    case StartResult::ProgramMissing:
        show_message(msg::kWarning, "找不到游戏启动程序：" + (program.empty() ? std::string(name) : program.string()) +
                                        "\r\n请检查游戏目录！",
                     kLaunchFailedTitle);
        return;
    case StartResult::NoWine:
        show_message(msg::kWarning, "未找到 wine，无法启动游戏！\r\n请先安装 wine 再启动游戏。", kLaunchFailedTitle);
        return;
    case StartResult::Failed:
        show_message(msg::kWarning, "游戏启动程序无法启动：" + program.string(), kLaunchFailedTitle);
        return;
    }
}

void GameController::prompt_confirmed(bool dont_ask_again) {
    launch_choice_ = 1;
    write(keys::kLaunchPrompt, dont_ask_again ? keys::kLaunchPromptOff : keys::kLaunchPromptOn);
}

void GameController::prompt_cancelled() { launch_choice_ = 0; }

// ---- Pure client ----------------------------------------------------------------

void GameController::refresh_pure_client() {
    const GameValues v = state_.values();
    view_.set_pure_client(game::refresh_pure_client(v.game_folder, v.game_version));
}

void GameController::pure_client_clicked(bool ticked) {
    const GameValues v = state_.values();
    const SwitchResult r = switch_pure_client(ticked, v.game_folder, v.game_version, services_.folder_ops);
    view_.set_pure_client(r.ticked);
    if (!r.failure_text.empty()) show_message(msg::kInformation, r.failure_text, kSwitchFailureTitle);
}

}  // namespace jx::box::game
