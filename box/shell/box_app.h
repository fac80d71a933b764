#pragma once
// The life of the box program: start (single instance, cache clean-up,
// self-update check, main window, start-up worker), restart and shutdown.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "box/account/account_state.h"
#include "box/shell/main_window.h"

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
struct WebArea;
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

// The game area (folder, region and version, launch, pure client) joined to
// the window; its resolve_region becomes the start-up's unless `hooks` has
// one. The box's GameState (game::box_game_state()) holds its values.
game::GameArea* wire_game_area(MainWindow& window, const SiteAccess& site, StartupHooks& hooks);

// The box's signed-in state (flag and name), read by the areas that need it.
account::AccountState& box_account_state();

// The account area joined to the window's sign-in labels; its sign-in check,
// display refresh and signed-in question become the start-up's unless
// `hooks` has them.
account::AccountDisplay* wire_account_area(MainWindow& window, StartupHooks& hooks);

// The plug-in area (management page, update badge, batch updates) joined to
// the window; its update count and automatic update become the start-up's,
// its page opening the management button's, unless the hooks have them.
plugins::PluginsArea* wire_plugins_area(MainWindow& window, StartupHooks& hooks, PageHooks& page_hooks);

// Opens the sign-in window over the main window (GUI thread); nothing while
// the box has no window.
void open_sign_in();

// The downloads and the two web views on the window; installs the catalogue
// and home page actions in `hooks` unless they are set.
web::WebArea wire_web_area(MainWindow& window, PageHooks& hooks);

// The tools page (effect switches, mod-setting tools, emoticons) and the
// statistics page on the window; the tools page's opening work becomes the
// tools button's unless `hooks` has one. Null in a build without the tools.
tools::ToolsArea* wire_tools_area(MainWindow& window, const SiteAccess& site,
                                  std::function<void(const std::string&)> open_url, PageHooks& hooks);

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

// "退出" / "退出盒子": the shutdown steps, the tray icon removed, the event
// loop ended. Runs once per process; a later call does nothing.
void shutdown_box();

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
