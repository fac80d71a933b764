// The start-up sequence without a window: what it does, in which order, and
// what it tells the view; the automatic-update rule; the stop flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "box/plugins/plugin_updates.h"
#include "box/shell/startup.h"
#include "common/ui/message_box.h"
#include "tests/shell/shell_env.h"

using jx::box::SiteConfigShown;
using jx::box::Startup;
using jx::box::StartupEnv;
using jx::box::StartupHooks;

namespace {

// Records every call of the start-up, the view's and the hooks', in order.
struct Recorder : jx::box::StartupView {
    // Holds one tag per call, view and hooks together, so each test compares the whole order in
    // one check.
    std::vector<std::string> calls;
    // Keeps the last SiteConfigShown passed in, for checking its fields.
    SiteConfigShown config;
    void show_loading() override { calls.push_back("loading"); }
    void hide_window() override { calls.push_back("hide"); }
    void open_site_and_end(const std::string& url) override { calls.push_back("open+end " + url); }
    void add_tray_icon() override { calls.push_back("tray"); }
    void show_update_count(int n) override { calls.push_back("count " + std::to_string(n)); }
    void show_status(const std::string& t) override { calls.push_back("status " + t); }
    void start_game_watch() override { calls.push_back("watch"); }
    void show_ready() override { calls.push_back("ready"); }
    void show_site_config(const SiteConfigShown& shown) override {
        calls.push_back("config");
        config = shown;
    }
};

// Replaces everything Startup talks to with fakes, so the sequence runs without a window or
// network. The hooks push into view.calls, which interleaves their order with the view's calls.
struct World {
    jxtest::ShellEnv env;
    jx::ScriptedMessageBoxes boxes;
    Recorder view;
    std::atomic<bool> stop{false};
    StartupEnv startup_env;
    StartupHooks hooks;
    std::string user = "tarvel";
    int updates = 0;
    bool signed_in_now = true;

    World() {
        // The scripted boxes are installed globally. The destructor puts back nullptr, so no later
        // test reaches boxes after this World is gone.
        jx::set_message_boxes(&boxes);
        startup_env.site.site_url = [](const std::string& p) { return "http://site.test" + p; };
        startup_env.site.fetch_site_config_text = [] {
            return std::string("<img>http://site.test/a.png</img><wotpl>http://site.test/p</wotpl>");
        };
        // Only the picture named in the config text fetches, as "PNG". Every other address comes
        // back empty.
        startup_env.site.fetch = [](const std::string& url) { return url == "http://site.test/a.png" ? "PNG" : ""; };
        startup_env.site.url_reachable = [](const std::string&) { return true; };
        startup_env.register_package_type = [] { return true; };
        startup_env.installer_path = [] { return std::string("/opt/box/JXWInstaller"); };
        // "真" is the setting value that lets the automatic update run. In the cases below, "假" and
        // "" do not.
        startup_env.auto_update_setting = [] { return std::string("真"); };
        startup_env.auto_popup_at_start = [] { return false; };
        // A zero wait keeps the notice before the automatic update from slowing the test.
        startup_env.notice_wait_ms = 0;
        hooks.sign_in_check = [this] {
            view.calls.push_back("sign-in check");
            return user;
        };
        hooks.refresh_sign_in_display = [this] { view.calls.push_back("refresh"); };
        hooks.is_signed_in = [this] { return signed_in_now; };
        hooks.resolve_region = [this] { view.calls.push_back("region"); };
        hooks.count_updates = [this] { return updates; };
        hooks.auto_update = [this] { view.calls.push_back("auto update"); };
    }
    ~World() { jx::set_message_boxes(nullptr); }
    void run() { Startup(view, startup_env, hooks, stop).run(); }
};

// refresh appears twice, once after the sign-in check and once after region. The privilege flag is
// true because url_reachable always answers true, and no message box is shown.
TEST(Startup, RunsItsStepsInOrderAndEndsWithTheSiteConfiguration) {
    World w;
    w.startup_env.auto_popup_at_start = [] { return true; };
    w.run();
    EXPECT_EQ(w.view.calls, (std::vector<std::string>{"loading", "tray", "sign-in check", "refresh", "region",
                                                       "refresh", "count 0", "watch", "ready", "config"}));
    EXPECT_EQ(w.view.config.picture, "PNG");
    EXPECT_TRUE(w.view.config.privilege);
    EXPECT_TRUE(w.boxes.shown().empty());
}

// When registration fails, one box names the installer path and the sequence stops after opening
// the site root: no tray, no sign-in.
TEST(Startup, AMissingInstallerHidesTheWindowOpensTheSiteAndEnds) {
    World w;
    w.startup_env.register_package_type = [] { return false; };
    w.run();
    EXPECT_EQ(w.view.calls, (std::vector<std::string>{"loading", "hide", "open+end http://site.test/"}));
    ASSERT_EQ(w.boxes.shown().size(), 1u);
    EXPECT_EQ(w.boxes.shown()[0].text, "安装程序：/opt/box/JXWInstaller\r\n不存在无法使用！请重新安装Tarvel盒子！");
    EXPECT_EQ(w.boxes.shown()[0].title, "缺少安装程序");
}

// The update and its status notice need all three of a nonzero count, the "真" setting and a
// sign-in. A signed-out user with updates gets the sign-in box instead. The last check makes the
// plain rule automatic_update_due agree with what Startup did.
TEST(Startup, TheAutomaticUpdateRunsOnlyWithUpdatesTheSettingAndASignIn) {
    const struct {
        int updates;
        const char* setting;
        bool signed_in;
        bool updated;
        bool told_to_sign_in;
    } cases[] = {
        {2, "真", true, true, false},  {2, "真", false, false, true}, {2, "假", true, false, false},
        {0, "真", true, false, false}, {2, "", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.updates) + c.setting + (c.signed_in ? " signed in" : " signed out"));
        World w;
        w.updates = c.updates;
        w.signed_in_now = c.signed_in;
        const std::string setting = c.setting;
        w.startup_env.auto_update_setting = [setting] { return setting; };
        w.run();
        const auto& calls = w.view.calls;
        const bool updated = std::find(calls.begin(), calls.end(), "auto update") != calls.end();
        const bool notice = std::find(calls.begin(), calls.end(), "status 5秒后开始更新插件！") != calls.end();
        EXPECT_EQ(updated, c.updated);
        EXPECT_EQ(notice, c.updated);
        const auto shown = w.boxes.shown();
        EXPECT_EQ(!shown.empty() && shown[0].text == "有插件更新，请登录后自动更新！", c.told_to_sign_in);
        EXPECT_EQ(jx::box::plugins::automatic_update_due(c.updates, c.setting, c.signed_in), c.updated);
    }
}

TEST(Startup, TheStopFlagEndsTheSequenceAtItsNextStep) {
    World w;
    // The replaced hook records nothing itself, so "sign-in check" is missing from the expected
    // calls. Setting stop inside it ends the run before the first refresh.
    w.hooks.sign_in_check = [&w] {
        w.stop = true;  // the box ends while the site is asked
        return std::string();
    };
    w.run();
    EXPECT_EQ(w.view.calls, (std::vector<std::string>{"loading", "tray"}));
}

}  // namespace
