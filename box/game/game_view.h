#pragma once
// What the game logic changes in the window. The window side (game_ui.h)
// carries each call over to the GUI thread, so the logic may call from any
// thread; tests put a recording view in its place.
#include <string>

namespace jx::box::game {

class GameView {
public:
    virtual ~GameView() = default;

    // 组合框_服务器选择: select an item from code (this raises no region
    // change); disable it for the rest of the run.
    virtual void select_region_item(int index) = 0;
    virtual void disable_region_choice() = 0;
    // The left column's arrangement of a region.
    virtual void apply_china_layout() = 0;
    virtual void apply_asia_layout() = 0;

    // 编辑框_游戏路径 shows the folder.
    virtual void show_game_folder(const std::string& folder) = 0;
    // The line under it naming the folder's Wine setup ("Wine: ~/Games/wot"),
    // or empty.
    virtual void show_game_setup(const std::string& text) = 0;
    // 透明标签_游戏路径错误: the error line, or empty.
    virtual void set_folder_error(bool shown) = 0;
    // 超级按钮_自动查找 hidden for the rest of the run.
    virtual void hide_auto_find() = 0;

    // 图形按钮_启动游戏.
    virtual void set_start_enabled(bool enabled) = 0;
    // 图形按钮_chajian, with the no-entry pointer while disabled.
    virtual void set_catalogue_enabled(bool enabled) = 0;
    // 透明标签_插件版本 gets `caption`; with `balloon` the balloon tip pops up
    // beside the label.
    virtual void show_plugin_version(const std::string& caption, bool balloon) = 0;

    // Navigation to the home page (which loads the site's start page) and to
    // the settings page.
    virtual void show_home_page() = 0;
    virtual void show_settings_page() = 0;

    // 选择框_纯净端 set from code (no click).
    virtual void set_pure_client(bool ticked) = 0;

    // The launch: the Chinese client's prompt, modal; returns when it closed
    // (GUI thread only). Then the window hides to the notification area.
    virtual void run_launch_prompt() = 0;
    virtual void hide_to_tray() = 0;
};

}  // namespace jx::box::game
