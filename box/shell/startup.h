#pragma once
// The box's start-up sequence and the site configuration, without widgets:
// what is done, in which order, and what the window is told to show. The
// window implements StartupView; tests put in their own (the same seam as
// the game area's GameController and GameView).
#include <atomic>
#include <functional>
#include <string>

#include "box/shell/site_access.h"
#include "site/remote_docs.h"

namespace jx::box {

// Steps of the start-up that the areas carry out, handed over by the
// assembly. Each is called on the start-up's worker thread (dns_repair
// excepted) and hands its changes of controls to the GUI thread itself. A
// missing step is left out: no sign-in check means signed out, no update
// count means 0.
struct StartupHooks {
    // Account: asks the site who is signed in and keeps the signed-in state;
    // gives the display name, or "" when signed out.
    std::function<std::string()> sign_in_check;
    // Account: redraws the header's sign-in labels and the name under the
    // avatar from the signed-in state.
    std::function<void()> refresh_sign_in_display;
    // Account: whether the box is signed in now. The player may sign in or
    // out while the box starts; the automatic update asks this. Missing:
    // what sign_in_check gave.
    std::function<bool()> is_signed_in;
    // Game: settles region, game folder, game version and download folder
    // with their checks and prompts.
    std::function<void()> resolve_region;
    // Plug-ins: the number of installed plug-ins with a newer release.
    std::function<int()> count_updates;
    // Plug-ins: updates every plug-in that has one (after the notice).
    std::function<void()> auto_update;
    // Network repair: the DNS repair with its own confirmation and report,
    // on the GUI thread (start-up question and menu b).
    std::function<void()> dns_repair;
};

// The configuration document as the window shows it: the parsed values, the
// avatar picture's bytes and whether the privilege button shows.
struct SiteConfigShown {
    site::SiteConfig config;
    std::string picture;
    bool privilege = false;
};

// What the start-up shows. Called from the start-up's worker thread; the
// window carries each call to the GUI thread, in order.
class StartupView {
public:
    virtual ~StartupView() = default;
    // The status label cycles through the loading captions.
    virtual void show_loading() = 0;
    // The installer is missing: the window hides, the site opens in the
    // browser and the box ends.
    virtual void hide_window() = 0;
    virtual void open_site_and_end(const std::string& url) = 0;
    virtual void add_tray_icon() = 0;
    // 透明标签_更新数量's number.
    virtual void show_update_count(int count) = 0;
    // A text of the status label.
    virtual void show_status(const std::string& text) = 0;
    virtual void start_game_watch() = 0;
    // The status label shows "已就绪：", the loading animation stops.
    virtual void show_ready() = 0;
    virtual void show_site_config(const SiteConfigShown& shown) = 0;
};

// What the start-up reads of the box.
struct StartupEnv {
    SiteAccess site;
    // Registers the .jxw package type; false when the installer is missing.
    std::function<bool()> register_package_type;
    // The installer's path as the message names it.
    std::function<std::string()> installer_path;
    // [自动更新] 插件更新, read anew.
    std::function<std::string()> auto_update_setting;
    // The "自动弹出" setting: the game watch starts with the box.
    std::function<bool()> auto_popup_at_start;
    // The wait between the update notice and the automatic update.
    int notice_wait_ms = 5000;
};

class Startup {
public:
    // `stop` is the box's stop flag: set, the sequence ends at its next step.
    Startup(StartupView& view, StartupEnv env, StartupHooks hooks, const std::atomic<bool>& stop);

    // The whole sequence, on a worker thread: package type, tray icon,
    // sign-in, region, update count and the automatic update, game watch,
    // "已就绪：", then the site configuration.
    void run();
    // The site configuration: fetched here, shown by the view.
    void load_site_config();

private:
    StartupView& view_;
    StartupEnv env_;
    StartupHooks hooks_;
    const std::atomic<bool>& stop_;
};

// Fetches the configuration document, its picture and the privilege check.
SiteConfigShown fetch_site_config(const SiteAccess& site);

}  // namespace jx::box
