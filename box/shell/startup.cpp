/*
 * Runs the box's start-up as one sequence on a worker thread: it calls the optional hooks and
 * environment functions in a fixed order, reports each stage through StartupView, and checks the
 * shared stop flag between the long steps so a closing box leaves early. The site configuration
 * comes last, fetched by fetch_site_config through SiteAccess.
 */
#include "common/settings/settings_keys.h"
#include "box/shell/startup.h"

#include <chrono>
#include <thread>

#include "box/plugins/plugin_updates.h"
#include "common/settings/settings.h"
#include "common/ui/message_box.h"

namespace jx::box {

Startup::Startup(StartupView& view, StartupEnv env, StartupHooks hooks, const std::atomic<bool>& stop)
    : view_(view), env_(std::move(env)), hooks_(std::move(hooks)), stop_(stop) {}

void Startup::run() {
    view_.show_loading();

    // A missing register function skips this check; a failing one ends the start-up here, before
    // the tray icon exists, and opens the site's root page.
    if (env_.register_package_type && !env_.register_package_type()) {
        view_.hide_window();
        const std::string installer = env_.installer_path ? env_.installer_path() : std::string();
        show_message(msg::kError, "安装程序：" + installer + "\r\n不存在无法使用！请重新安装Tarvel盒子！", "缺少安装程序");
        view_.open_site_and_end(env_.site.site_url ? env_.site.site_url("/") : std::string());
        return;
    }

    view_.add_tray_icon();

    const std::string user = hooks_.sign_in_check ? hooks_.sign_in_check() : std::string();
    const bool signed_in = !user.empty();
    if (stop_) return;
    // Signed in: the header and the name under the avatar show it at once,
    // not only after the region has been settled.
    if (signed_in && hooks_.refresh_sign_in_display) hooks_.refresh_sign_in_display();

    // The remembered account, read for the sign-in (the reads also leave the
    // keys in the file).
    read(keys::kAccount);
    read(keys::kPassword);

    if (hooks_.resolve_region) hooks_.resolve_region();
    if (stop_) return;
    if (hooks_.refresh_sign_in_display) hooks_.refresh_sign_in_display();

    const int updates = hooks_.count_updates ? hooks_.count_updates() : 0;
    view_.show_update_count(updates);

    // The setting is read only when there is something to update.
    const std::string setting =
        updates != 0 && env_.auto_update_setting ? env_.auto_update_setting() : std::string();
    // Only the exact text "真" goes on; any other setting skips both the update and the sign-in
    // notice.
    if (updates != 0 && setting == "真") {
        const bool now_signed_in = hooks_.is_signed_in ? hooks_.is_signed_in() : signed_in;
        if (plugins::automatic_update_due(updates, setting, now_signed_in)) {
            view_.show_status("5秒后开始更新插件！");
            // Waits in 100 ms slices so a stop is seen within about 100 ms: 5000 ms gives 50
            // slices, and 0 or less gives no wait.
            for (int waited = 0; waited < env_.notice_wait_ms && !stop_; waited += 100)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (stop_) return;
            if (hooks_.auto_update) hooks_.auto_update();
        } else {
            show_message(msg::kInformation, "有插件更新，请登录后自动更新！", "插件更新提示：");
        }
    }

    if (env_.auto_popup_at_start && env_.auto_popup_at_start()) view_.start_game_watch();

    view_.show_ready();

    if (!stop_) load_site_config();
}

void Startup::load_site_config() { view_.show_site_config(fetch_site_config(env_.site)); }

SiteConfigShown fetch_site_config(const SiteAccess& site) {
    SiteConfigShown shown;
    shown.config = site::parse_site_config(site.fetch_site_config_text ? site.fetch_site_config_text() : std::string());
    const site::SiteConfig& config = shown.config;
    // A linked picture takes its address from shown(), an unlinked one from its text; an empty
    // address fetches nothing and leaves picture empty.
    const std::string picture_url = config.picture.linked ? config.picture.shown() : config.picture.text;
    if (!picture_url.empty() && site.fetch) shown.picture = site.fetch(picture_url);
    // Shown only when the privilege address is set, a reachability check is given, and a HEAD
    // request for the address answers 200.
    shown.privilege = !config.privilege.empty() && site.url_reachable && site.url_reachable(config.privilege);
    return shown;
}

}  // namespace jx::box
