#pragma once
// The life of the box program: start (single instance, cache clean-up,
// self-update check), the assembly (shared objects, main window, areas, in
// that order), the start-up worker, restart and shutdown.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "box/account/account_state.h"
#include "box/downloads/download_manager.h"
#include "box/game/game_state.h"
#include "box/shell/main_window.h"
#include "widgets/workers.h"

class QWebEngineProfile;

namespace jx::box {

namespace game {
class GameArea;
}
namespace account {
class AccountDisplay;
}
namespace plugins {
class PluginsArea;
}
namespace web {
class WebArea;
}
namespace tools {
class ToolsArea;
}
class SingleInstance;

// What run_box_with() lets a caller add to the ordinary start.
struct BoxRunOptions {
    StartupHooks hooks;
    PageHooks page_hooks;
    // Called once the main window exists, before it is shown.
    std::function<void(MainWindow&)> on_window_created;
};

// The objects the areas share, built by run_box_with() before any area and
// in this order: the game state, the account state, the site client, the
// workers, the download manager. Each area takes what it needs of them.
struct BoxShared {
    game::GameState& game;
    account::AccountState& account;
    const SiteAccess& site;
    Workers& workers;
    downloads::DownloadManager& downloads;
};

// The download manager's view of the box: the real site and process
// functions; pages open in the browser, folders in the file manager, and the
// settings page on `window` while it lives.
downloads::DownloadEnv box_download_env(const QPointer<MainWindow>& window);

// The areas, each built on the window and the shared objects; each hands the
// frame its page actions and its start-up steps (unless `hooks` has them).
//
// The web area: the download strip on the bottom strip and the two web
// views; the catalogue and home buttons' actions.
web::WebArea* wire_web_area(BoxShared& box, MainWindow& window, PageHooks& hooks);
// The tools page and the statistics page; the tools button's opening work.
// Null in a build without the tools.
tools::ToolsArea* wire_tools_area(BoxShared& box, MainWindow& window,
                                  std::function<void(const std::string&)> open_url, PageHooks& hooks);
// The account area on the window's sign-in labels: the sign-in check,
// display refresh and signed-in question of the start-up.
account::AccountDisplay* wire_account_area(BoxShared& box, MainWindow& window, StartupHooks& hooks);
// The plug-in area (management page, update badge, batch updates): the
// update count and automatic update of the start-up, the management
// button's action. `account` opens the sign-in window for an update (null:
// nothing opens) and triggers the updates after a sign-in.
plugins::PluginsArea* wire_plugins_area(BoxShared& box, MainWindow& window, account::AccountDisplay* account,
                                        StartupHooks& hooks, PageHooks& page_hooks);
// The game area (folder, region and version, launch, pure client): the
// start-up's resolve_region. `tools` gets its effect switches enabled once a
// game folder is settled (null: none).
game::GameArea* wire_game_area(BoxShared& box, MainWindow& window, tools::ToolsArea* tools, StartupHooks& hooks);

// The program: `JX_box` runs this.
int run_box(int argc, char** argv);
int run_box_with(int argc, char** argv, BoxRunOptions options);

// The one argument the box reads: a restarted box is started with
// "--restart-delay=N" and waits N seconds before it does anything, so that
// the box that restarted it has ended. Gives N (0 when the argument is
// missing or not a number from 1 to 60).
int restart_delay_from_arguments(const std::vector<std::string>& args);

// The program file of the box: program folder + "/JX_box".
std::filesystem::path box_program_path();

// Starts a fresh box that waits `seconds` (2 when not above 0) before it
// starts, without a shell. False when the box's program file is missing or
// could not be started; the caller then goes on.
bool start_restarted_box(int seconds);

// start_restarted_box(), then this process ends at once (exit code 0, no
// clean-up). Returns only when the fresh box could not be started.
void restart_box(int seconds = 0);

// The steps of the shutdown before the process ends: the instance is
// released, and when [用户] 自动登录 is exactly "假" the site sign-in is ended
// (the answer is not looked at). `http_get` performs the sign-out request.
void shutdown_steps(SingleInstance* instance, const std::function<std::string(const std::string&)>& http_get,
                    const std::function<std::string(const std::string&)>& site_url);

// Where the web views keep cookies and site storage, and their HTTP cache:
// under the box's per-user data folder.
std::filesystem::path web_storage_folder();
std::filesystem::path web_cache_folder();

// The web views' profile of the box (cookies in the storage folder, the HTTP
// cache in the cache folder). Created on first use; lives until the box ends.
QWebEngineProfile* box_web_profile();

// Empties the web views' HTTP cache before the web engine opens it: every
// file below the folder is deleted, the folders stay. Cookies live in the
// storage folder and stay (the site's sign-in lives in them). Gives the
// number of files deleted.
int clear_internet_cache(const std::filesystem::path& cache_folder);

}  // namespace jx::box
